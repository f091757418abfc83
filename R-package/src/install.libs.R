# install.libs.R - installs the package's shared object and, beside it, the
# two sampler libraries that the C API loads from its own directory; and,
# as R's own install does, the objects' symbol tables when R made them
# (symbols.rds, for R CMD check's look at the compiled code).
files <- c(paste0("pairgibbs", SHLIB_EXT), "libpairtally.so.0", "libpairscore.so.0")
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
if (file.exists("symbols.rds")) files <- c(files, "symbols.rds")
if (!all(file.copy(files, dest, overwrite = TRUE)))
  stop("cannot install ", paste(files, collapse = ", "), " into ", dest)
