/*
 * Keeps the settings in context states: a frozen base, and on it one child for each applied
 * configuration, whose ConfigRecord readers look up from their thread's current state. load() and
 * edit() prepare JSON data, replace() turns it into a new current state and runs init_state(), and
 * save() writes the current record back to the file. push_base_state() has to come first, because
 * replace() finds the base through the weak reference stored there.
 */
#include "appstate/config.h"

#include <openssl/crypto.h>

#include "appstate/config_file.h"
#include "appstate/files.h"
#include "appstate/values.h"
#include "vesk/app/app.h"
#include "vesk/context/value.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/log/log.h"

namespace appstate {

namespace {

using nlohmann::json;
using vesk::context::State;

const vesk::log::Logger& log() {
  static const vesk::log::Logger logger("appstate");
  return logger;
}

// Key material leaves memory with the string that held it.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Resolves a weak state reference visible from `state`. The answer is null when the key is absent,
// holds another type or names a state that is gone. The references are weak because a state stores
// one to itself, and a shared one would keep it alive forever.
State::Ptr follow(const State::Ptr& state, const vesk::context::KeyBase& key) {
  vesk::context::ValuePtr value;
  try {
    value = state->lookup(key);
  } catch (const vesk::KeyError&) {
    return nullptr;
  }
  auto* weak = dynamic_cast<const vesk::context::ValueOf<std::weak_ptr<State>>*>(value.get());
  return weak ? weak->get().lock() : nullptr;
}

}  // namespace

bool ConfigRecord::immutable() const {
  // The data is const and still says true after a release, so the flag has to be asked first.
  if (released_.load()) return false;
  auto it = data_.find(kImmutable);
  // Only a boolean true blocks saving; a number 1 or the text "true" does not.
  return it != data_.end() && it->is_boolean() && it->get<bool>();
}

json ConfigRecord::copy() const {
  json data = data_;
  if (released_.load() && data.contains(kImmutable)) data[kImmutable] = false;
  return data;
}

Config::Config(std::string fn, ConfigKeyFile key_file)
    : fn_(std::move(fn)),
      key_file_(std::move(key_file)),
      data_key_(this, "", "cfg"),
      base_key_(this, "base", "cfg"),
      configured_key_(this, "configured", "cfg") {}

json Config::default_config() const {
  // The qualification matters: the bare name would find this member again and recurse without end.
  return appstate::default_config();
}

void Config::push_base_state() {
  State::Ptr base = State::get();
  // The self reference goes in before the freeze; later changes belong to the child that is
  // swapped in.
  base->set(base_key_, vesk::context::make_value(std::weak_ptr<State>(base)));
  base->freeze();
  base->child()->swap();
}

State::Ptr Config::base_state() const {
  State::Ptr base = follow(State::get(), base_key_);
  if (!base) throw vesk::RuntimeError("The configuration has no base state");
  return base;
}

void Config::replace(const json& data) {
  // A child of the base, not of the current state, so nothing from the previous configuration
  // shows through: once the bucket is removed, its old target is no longer found.
  State::Ptr child = base_state()->child();
  // Building the record parses the typed settings, so a member of the wrong type throws here,
  // before the swap.
  child->set(data_key_, vesk::context::make_value(std::shared_ptr<const ConfigRecord>(
                            std::make_shared<ConfigRecord>(data))));
  child->set(configured_key_, vesk::context::make_value(std::weak_ptr<State>(child)));
  // The child must be current before init_state() runs, since services activate in the current
  // state. The returned state is what a failure goes back to.
  State::Ptr previous = child->swap();
  try {
    init_state(data);
  } catch (...) {
    previous->swap();
    throw;
  }
  child->freeze();
}

void Config::init_state(const json&) {}

std::shared_ptr<const ConfigRecord> Config::record() const {
  vesk::context::ValuePtr value;
  try {
    value = State::get()->lookup(data_key_);
  } catch (const vesk::KeyError&) {
    throw vesk::RuntimeError("No configuration has been applied");
  }
  auto* typed =
      dynamic_cast<const vesk::context::ValueOf<std::shared_ptr<const ConfigRecord>>*>(value.get());
  if (!typed) throw vesk::TypeError("The configuration key holds a value of another type");
  return typed->get();
}

json Config::operator[](const std::string& key) const {
  std::shared_ptr<const ConfigRecord> current = record();
  // raw() would still show the original true after a release; copy() reflects the flag.
  if (key == kImmutable) return current->copy().value(kImmutable, json());
  return current->raw().value(key, json());
}

std::shared_ptr<const Settings> Config::settings() const {
  std::shared_ptr<const ConfigRecord> current = record();
  // Shares ownership of the whole record while pointing at its settings, so the result stays valid
  // after a later replace().
  return std::shared_ptr<const Settings>(current, &current->settings());
}

json Config::copy() const {
  return record()->copy();
}

bool Config::edit(const std::function<void(json&)>& change) {
  json current = copy();
  json changed = current;
  change(changed);
  if (changed == current) return false;
  // Kept here because replace() undoes only its own failures. save() writes the current record, so
  // the change has to be applied first and taken back if writing fails.
  State::Ptr previous = State::get();
  replace(changed);
  try {
    save();
  } catch (...) {
    previous->swap();
    throw;
  }
  return true;
}

void Config::save() {
  log().debug("Saving config");
  json data = copy();
  if (auto it = data.find(kImmutable); it != data.end()) {
    bool immutable = it->is_boolean() && it->get<bool>();
    // Erased before the check, so the marker can't reach the encoder on either path.
    data.erase(it);
    if (immutable) throw vesk::RuntimeError("This config was loaded as immutable");
  }
  WipedText key{key_file_.get_or_create()};
  WipedText text{
      encode_config_file(std::move(data), key.text, vesk::app::App::get()->version_tuple())};
  replace_file(fn_, text.text, 0600);
}

void Config::load() {
  log().debug("Loading config");
  json data = default_config();
  try {
    WipedText text{read_file(fn_)};
    // Uses read(), not get_or_create(): a freshly made key could not decrypt an existing file.
    std::optional<std::string> stored_key = key_file_.read();
    if (!stored_key) {
      throw vesk::ValueError(vesk::format("its key file %s is missing", key_file_.path()));
    }
    WipedText key{std::move(*stored_key)};
    json stored = decode_config_file(text.text, key.text);
    // Members of the file replace defaults by name and as a whole; nested objects are not merged.
    // A member the file lacks keeps its default.
    for (auto& [name, value] : stored.items()) data[name] = std::move(value);
  } catch (const vesk::ValueError& e) {
    throw vesk::ValueError(vesk::format("Can't read the settings file %s: %s", fn_, e.message()));
  }
  // The file was read; what it holds may still be unusable (a member of the wrong type, an
  // endpoint that can't be reached): said as such, not as an unreadable file.
  try {
    if (nonempty_text(data, kPassword)) data[kImmutable] = true;
    replace(data);
  } catch (const vesk::ValueError& e) {
    throw vesk::ValueError(
        vesk::format("The settings file %s holds an invalid setting: %s", fn_, e.message()));
  }
}

void Config::init_default_config() {
  replace(default_config());
}

State::Ptr Config::new_thread_state() const {
  // Clones the configured state rather than the current one, so anything set in a child state
  // above it is not passed to the new thread.
  State::Ptr configured = follow(State::get(), configured_key_);
  if (!configured) throw vesk::RuntimeError("No configuration has been applied");
  return configured->clone();
}

}  // namespace appstate
