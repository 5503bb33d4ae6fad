#include "boot/entry.h"
#include "boot/stages.h"
#include "host/startup.h"
#include "platform/process.h"
#include "vesk/crypto/library.h"
#include "vesk/threads/exit.h"
#include "vesk/threads/ident.h"

#ifdef BRENVIK_HAS_GUI
#include "gui/host_box.h"
#include "gui/window_system.h"
#endif

int main(int argc, char** argv) {
  // Before any secret is read: no core file may hold the keys and passwords.
  platform::forbid_core_dumps();
  platform::bound_allocator_caches();  // before other threads start
  vesk::crypto::init_library();
  vesk::threads::mark_main_thread();
  // Threads and request threads finish their work before static objects go away.
  struct ExitSequence {
    ~ExitSequence() { vesk::threads::run_exit_sequence(); }
  } exit_sequence;
  boot::EntryHooks hooks = boot::default_hooks();
#ifdef BRENVIK_HAS_GUI
  gui::add_window_hooks(hooks);
  gui::install_host_message_box();
#endif
  host::HostSystem system = host::posix_host_system();
  return host::run_host(argc, argv, boot::boot_stages(hooks), system);
}
