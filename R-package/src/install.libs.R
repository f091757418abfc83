# install.libs.R - installs the package's shared object and, beside it, the
# two sampler libraries that the C API loads from its own directory.
files <- c(paste0("pairgibbs", SHLIB_EXT), "libpairtally.so.0", "libpairscore.so.0")
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
if (!all(file.copy(files, dest, overwrite = TRUE)))
  stop("cannot install ", paste(files, collapse = ", "), " into ", dest)
