// small_matrix.h - the fixed-size vectors and matrices of four cells and
// three free cell probabilities that every route passes around (cell4,
// vector3, matrix3, matrix4, nan4, nan_matrix4), declared in the toolkit's
// public header.
#ifndef PAIRGIBBS_HOST_UTIL_SMALL_MATRIX_H
#define PAIRGIBBS_HOST_UTIL_SMALL_MATRIX_H

#include "pairgibbs_host.h"

#endif
