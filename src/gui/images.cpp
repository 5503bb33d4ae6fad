/*
 * Turns image names into wx bitmaps and icons. open_image_source() builds an index from a folder
 * or the bundle, activate() puts it in a process-wide slot, and bitmap() reaches it through
 * active() and lookup(). Errors of the program's own type end in bitmap() as an invalid bitmap and
 * a log line, so a missing picture doesn't stop a window from opening.
 */
#include "gui/images.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include <set>

#include "appstate/files.h"
#include "platform/desktop.h"
#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/base.h"
#include "vesk/log/log.h"

namespace gui {

namespace {

std::shared_ptr<ImageFolderSource>& active_source() {
  static std::shared_ptr<ImageFolderSource> source;
  return source;
}

// "/opt/x/app" gives "/opt/x", a bare "app" gives ".", and "/app" gives an empty string, to which
// the caller's "/icons" still adds up to a valid path.
std::string parent_folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

const vesk::log::Logger& log() {
  static const vesk::log::Logger logger("main");
  return logger;
}

}  // namespace

// "a.b.png" is filed under "a.b" with format "png". Callers pass names that contain a dot and then
// set either `path` or `bundled`. The old fields are cleared because lookup() prefers `bundled`
// and kept data over `path`, so leftovers would hide the replacing file.
ImageFolderSource::Entry& ImageFolderSource::add(const std::string& file_name) {
  std::size_t dot = file_name.rfind('.');
  Entry& entry = index_[file_name.substr(0, dot)];
  entry.format = vesk::fs::fold_case(file_name.substr(dot + 1));
  entry.path.clear();
  entry.bundled.reset();
  entry.data.reset();
  return entry;
}

ImageFolderSource::ImageFolderSource(std::string folder) : folder_(std::move(folder)) {
  platform::Env& env = platform::Env::get();
  for (const std::string& name : env.list_dir(folder_)) {
    if (name.find('.') == std::string::npos) continue;
    std::string path = folder_ + "/" + name;
    std::optional<platform::FileInfo> info = env.stat(path);
    if (!info || info->is_dir) continue;
    add(name).path = std::move(path);
  }
}

ImageFolderSource::ImageFolderSource(const host::Bundle& bundle, std::string folder)
    : folder_(std::move(folder)), fold_names_(true) {
  const std::string prefix = host::bundle_name("icons/");
  for (const std::string& name : bundle.names()) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string file_name = name.substr(prefix.size());
    if (file_name.find('/') != std::string::npos || file_name.find('.') == std::string::npos) {
      continue;
    }
    add(file_name).bundled = bundle.find(name);
  }
}

bool ImageFolderSource::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return index_.contains(fold_names_ ? host::bundle_name(name) : name);
}

// The lock is held during the read, so two threads can't load the same image twice. The reference
// stays good after unlocking: map entries don't move and `data` is set once. When the read throws,
// `data` stays empty and the next lookup tries again.
const ImageData& ImageFolderSource::lookup(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(fold_names_ ? host::bundle_name(name) : name);
  if (found == index_.end()) {
    throw vesk::NotFoundError(vesk::format("No image named %r in %s", name, folder_));
  }
  Entry& entry = found->second;
  if (!entry.data) {
    entry.data = std::make_unique<ImageData>(
        ImageData{entry.format,
                  entry.bundled ? std::string(*entry.bundled) : appstate::read_file(entry.path)});
  }
  return *entry.data;
}

void ImageFolderSource::activate(std::shared_ptr<ImageFolderSource> source) {
  active_source() = std::move(source);
}

ImageFolderSource& ImageFolderSource::active() {
  if (!active_source()) throw vesk::RuntimeError("No image source is active");
  return *active_source();
}

std::shared_ptr<ImageFolderSource> open_image_source() {
  const std::string beside = parent_folder(platform::executable_path()) + "/icons";
  std::optional<platform::FileInfo> info = platform::Env::get().stat(beside);
  if (info && info->is_dir) return std::make_shared<ImageFolderSource>(beside);
  auto source = std::make_shared<ImageFolderSource>(host::own_bundle(), "the program's bundle");
  // "appicon" stands in for the whole set here; a folder found beside the executable is taken
  // without this check.
  if (!source->contains("appicon")) {
    throw vesk::IOError(vesk::format(
        "The program's icons are missing: neither %s nor the program's bundle holds them", beside));
  }
  return source;
}

wxBitmap bitmap(const std::string& name) {
  // Shared by both kinds of miss, so a name is logged once whether it is unknown or undecodable.
  static std::set<std::string> missed;
  try {
    const ImageData& data = ImageFolderSource::active().lookup(name);
    wxMemoryInputStream stream(data.bytes.data(), data.bytes.size());
    wxImage image(stream, wxBITMAP_TYPE_ANY);
    if (image.IsOk()) return wxBitmap(image);
    if (missed.insert(name).second) log().warning("The image %r can't be decoded", name);
  } catch (const vesk::Error& e) {
    if (missed.insert(name).second) log().warning("%s", e.what());
  }
  return wxBitmap();
}

wxIcon icon(const std::string& name) {
  wxIcon result;
  wxBitmap image = bitmap(name);
  if (image.IsOk()) result.CopyFromBitmap(image);
  return result;
}

}  // namespace gui
