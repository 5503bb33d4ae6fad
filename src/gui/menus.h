// Menus as records, bound to native menus: the menu bar of the main window, its Backups submenu
// rebuilt in place when the jobs change, and pop-up menus.
//
// A record's label marks its mnemonic letter with "&" (a literal "&" is written "&&"); the hotkey
// ("Ctrl+J") is shown after a tab and works as an accelerator while the menu is in the bar; an
// entry with items is a submenu; Menu::separator() is the separator line.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fsmap/rules.h"

class wxMenu;
class wxMenuBar;

namespace gui {

struct Menu {
  std::string label;
  std::string icon;    // an image name; none: no icon
  std::string hotkey;  // accelerator text
  bool enabled = true;
  std::vector<Menu> items;
  std::function<void()> on_click;
  bool is_separator = false;

  static Menu item(std::string label, std::string icon, std::string hotkey, bool enabled,
                   std::function<void()> on_click) {
    Menu menu;
    menu.label = std::move(label);
    menu.icon = std::move(icon);
    menu.hotkey = std::move(hotkey);
    menu.enabled = enabled;
    menu.on_click = std::move(on_click);
    return menu;
  }
  static Menu submenu(std::string label) {
    Menu menu;
    menu.label = std::move(label);
    return menu;
  }
  static Menu separator() {
    Menu menu;
    menu.is_separator = true;
    return menu;
  }
};

// A native menu made from a record, which it can be rebuilt from in place. Choosing an entry
// runs its on_click on the GUI thread; an error it raises goes to the error hooks.
class BoundMenu {
 public:
  // Binds to `menu` (owned by the caller or the menu bar) and appends `record`'s items.
  BoundMenu(wxMenu& menu, const Menu& record);
  // Deletes every native item and appends `record`'s items again.
  void recreate(const Menu& record);
  wxMenu& native() const { return menu_; }

 private:
  void append(wxMenu& menu, const Menu& record);

  wxMenu& menu_;
  // Entry ids to their actions; shared with the menu's event handler.
  std::shared_ptr<std::map<int, std::function<void()>>> actions_;
};

// A menu bar from a record whose items are the bar's menus; the bound menus it made, in order.
std::unique_ptr<wxMenuBar> bind_menubar(const Menu& record,
                                        std::vector<std::unique_ptr<BoundMenu>>& bound);

// The label with every "&" doubled: user data shown as a menu label as typed.
std::string escape_mnemonics(const std::string& text);

// The Backups submenu's job entries: jobs sorted by name (plain code-point order, case-sensitive),
// each labelled with its name as typed, the first nine with "Ctrl+1" to "Ctrl+9".
struct JobEntry {
  std::string job_id;
  std::string label;
  std::string hotkey;
};
std::vector<JobEntry> backup_menu_entries(const fsmap::BackupJobs& jobs);

}  // namespace gui
