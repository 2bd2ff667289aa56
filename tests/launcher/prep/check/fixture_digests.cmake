# Writes a header that gives the game check the preparation fixture's digests
# as the supported build's, the way a release build gets the real ones.
# -DGAME=<fixture game folder> -DOUT=<header>
file(SHA256 "${GAME}/eboot.bin" eboot)
file(SHA256 "${GAME}/sce_module/libc.prx" libc)
file(SHA256 "${GAME}/sce_module/libSceFios2.prx" fios)
file(WRITE "${OUT}.tmp"
  "#define ORVAND_SUPPORTED_EBOOT_SHA256 \"${eboot}\"\n"
  "#define ORVAND_SUPPORTED_LIBC_SHA256 \"${libc}\"\n"
  "#define ORVAND_SUPPORTED_FIOS_SHA256 \"${fios}\"\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
