// model.h - assay accuracies and cell probabilities (model, posterior_row,
// cell_names, cell_meanings, check, check_accuracy), declared in the
// toolkit's public header, in the samplers' cell order: cell 0 = (0,0),
// 1 = (1,0), 2 = (0,1), 3 = (1,1), trait 1 fastest.
#ifndef PAIRGIBBS_HOST_DATA_MODEL_H
#define PAIRGIBBS_HOST_DATA_MODEL_H

#include "pairgibbs_host.h"

#endif
