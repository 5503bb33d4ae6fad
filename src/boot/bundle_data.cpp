// The resource bundle, put into the executable's own image in a section of its own
// (".brenvik_bundle"), between the symbols that host/bundle.cpp reads. BRENVIK_BUNDLE_FILE is the
// packed bundle's path, given by the build.
#ifndef BRENVIK_BUNDLE_FILE
#error "BRENVIK_BUNDLE_FILE names the packed bundle"
#endif

asm(".pushsection .brenvik_bundle,\"a\"\n"
    ".balign 16\n"
    ".globl brenvik_bundle_start\n"
    "brenvik_bundle_start:\n"
    ".incbin \"" BRENVIK_BUNDLE_FILE "\"\n"
    ".globl brenvik_bundle_end\n"
    "brenvik_bundle_end:\n"
    ".popsection\n");
