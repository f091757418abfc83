// structure.h - a screening's tests split into the parts the exact passes
// take: the nested groups of every component whose tested groups nest
// (nested_pass.h), and each component whose groups cross as the rows and
// columns of an array (array_pass.h). Tests on one individual alone are its
// own tests; tests on the same set of individuals are tests of one group.
#ifndef PAIRGIBBS_HOST_EXACT_STRUCTURE_H
#define PAIRGIBBS_HOST_EXACT_STRUCTURE_H

#include <vector>

#include "host/data/tests.h"
#include "host/exact/array_pass.h"
#include "host/exact/nested_pass.h"

namespace pairgibbs::host {

struct screening_parts {
  nested_input nested;  // over every individual; those of arrays left out
  std::vector<array_input> arrays;
  std::vector<std::int32_t> array_test;  // per array: its first test
  // Per group of `nested`: its first test, for messages.
  std::vector<std::int32_t> group_test;
  // Per individual: 1 when it lies in an array.
  std::vector<char> in_array;
  // Per test class (the classes of nested.class_lik and of the arrays'
  // tests): its outcome and where its accuracy comes from.
  std::vector<test_class> classes;
};

// Throws input_error naming a group of a component whose groups neither
// nest nor cross as an array, and for a pooled test outside the dilution
// table.
screening_parts split_screening(const screening_tests &s,
                                const accuracy_model &accuracy);

}  // namespace pairgibbs::host

#endif
