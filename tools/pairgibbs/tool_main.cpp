// pairgibbs - posterior probabilities and prevalence estimates for two-trait,
// two-stage pooled screening with error-prone tests.
#include "commands.h"
#include "host/data/output.h"

int main(int argc, char **argv) {
  // Read once, before any thread could create a file meanwhile.
  pairgibbs::host::creation_umask();
  // An interrupted run leaves no temporary behind.
  pairgibbs::host::remove_temporaries_on_signals();
  return pairgibbs::tool::run_tool(argc, argv);
}
