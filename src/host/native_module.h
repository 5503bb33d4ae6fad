// What a native module exports, as plain C so that a module built apart links against nothing of
// the program's: one initialisation function "init" + the last component of the module's name
// (a module "tools.probe" exports "initprobe"), which answers the module's description.
#ifndef BRENVIK_HOST_NATIVE_MODULE_H
#define BRENVIK_HOST_NATIVE_MODULE_H

#ifdef __cplusplus
extern "C" {
#endif

#define BRENVIK_NATIVE_MODULE_ABI 1

struct brenvik_native_module {
  unsigned abi;        /* BRENVIK_NATIVE_MODULE_ABI */
  const char* name;    /* the full name it was initialised under */
  const char* version; /* free text */
  /* The module's own check: 0 when it works, else a non-zero code. */
  int (*self_test)(void);
};

/* The initialisation function: `module_name` is the full dotted name the module is imported
   under (it stays valid for the life of the process). Null: the module refuses. */
typedef const struct brenvik_native_module* (*brenvik_native_init)(const char* module_name);

#ifdef __cplusplus
}
#endif

#endif
