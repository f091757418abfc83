/* c_check.h - what the C API's tests in C share: CHECK, which counts a
 * failed condition and says where, and a whole file read into a string.
 * Each test is one translation unit, so the definitions are static. */
#ifndef PAIRGIBBS_TESTS_CAPI_C_CHECK_H
#define PAIRGIBBS_TESTS_CAPI_C_CHECK_H

#include <stdio.h>
#include <stdlib.h>

static int failures;

#define CHECK(cond, ...)                                   \
  do {                                                     \
    if (!(cond)) {                                         \
      fprintf(stderr, "FAIL %s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                        \
      fputc('\n', stderr);                                 \
      ++failures;                                          \
    }                                                      \
  } while (0)

/* The file's bytes with a NUL after them (malloc'ed); NULL when it cannot
 * be opened. */
static char *read_file(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *s = n >= 0 ? malloc((size_t)n + 1) : NULL;
  if (s) s[fread(s, 1, (size_t)n, f)] = '\0';
  fclose(f);
  return s;
}

#endif
