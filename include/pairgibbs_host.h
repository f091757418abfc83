// pairgibbs_host.h - the C++ toolkit of pairgibbs for programs that use it:
// screenings read and checked, the model, the exact estimate and posterior,
// the Gibbs posterior and estimate over the loaded samplers, the accuracies
// estimated too (the exact joint MLE and the Bayesian route), regression on
// covariates, the planning of a screening, and their results in numbers,
// words and JSON.
//
// Library: libpairgibbs_host.a (CMake: pairgibbs::host); it runs the code
// of the pairgibbs tool, so the same data, options and seed give the same
// numbers, bit for bit. Needs C++17. The declarations are in the public
// headers of the toolkit's modules, installed beside this one under
// pairgibbs/host/ (the CMake target puts that directory on the include
// path); none includes anything beyond the standard library, pairgibbs.h
// and each other.
//
// Errors: every entry point throws the exceptions of one table, whose class
// is also the tool's exit status and the C API's status:
//   input_error    1  the data are wrong, or impossible under the model
//   usage_error    2  an option or argument is wrong, a model parameter
//                     or prior the user gave among them (check(model)
//                     itself throws input_error, for models read from
//                     files; check_parameters() is the front ends')
//   io_error       3  a file or the sampler libraries cannot be read,
//                     written or loaded
//   memory_error   4  the run does not fit in memory (std::bad_alloc too)
//   internal_error 5  a bug in pairgibbs, never the input's fault
// kind_of() gives the class of any caught exception.
//
// Cells are in the order 00, 10, 01, 11: cell 0 = (0,0), 1 = (1,0),
// 2 = (0,1), 3 = (1,1), trait 1 fastest.
#ifndef PAIRGIBBS_HOST_H
#define PAIRGIBBS_HOST_H

#include "host/data/api.h"
#include "host/design/api.h"
#include "host/exact/api.h"
#include "host/gibbs/api.h"
#include "host/report/api.h"
#include "host/util/api.h"

#endif
