// samplers.h - the two sampler libraries, loaded with dlopen (samplers),
// declared in the toolkit's public header, which says where they are
// looked for.
#ifndef PAIRGIBBS_HOST_GIBBS_SAMPLERS_H
#define PAIRGIBBS_HOST_GIBBS_SAMPLERS_H

#include "pairgibbs.h"
#include "pairgibbs_host.h"

#endif
