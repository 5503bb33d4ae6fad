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

std::string parent_folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

const vesk::log::Logger& log() {
  static const vesk::log::Logger logger("main");
  return logger;
}

}  // namespace

ImageFolderSource::ImageFolderSource(std::string folder) : folder_(std::move(folder)) {
  platform::Env& env = platform::Env::get();
  for (const std::string& name : env.list_dir(folder_)) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string path = folder_ + "/" + name;
    std::optional<platform::FileInfo> info = env.stat(path);
    if (!info || info->is_dir) continue;
    Entry& entry = index_[name.substr(0, dot)];
    entry.format = vesk::fs::fold_case(name.substr(dot + 1));
    entry.path = std::move(path);
    entry.data.reset();
  }
}

bool ImageFolderSource::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return index_.contains(name);
}

const ImageData& ImageFolderSource::lookup(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(name);
  if (found == index_.end()) {
    throw vesk::NotFoundError(vesk::format("No image named %r in %s", name, folder_));
  }
  Entry& entry = found->second;
  if (!entry.data) {
    entry.data =
        std::make_unique<ImageData>(ImageData{entry.format, appstate::read_file(entry.path)});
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

std::string find_icons_folder() {
  const std::string exe_dir = parent_folder(platform::executable_path());
  const std::string beside = exe_dir + "/icons";
  const std::string installed = exe_dir + "/../share/brenvik/icons";
  platform::Env& env = platform::Env::get();
  for (const std::string& folder : {beside, installed}) {
    std::optional<platform::FileInfo> info = env.stat(folder);
    if (info && info->is_dir) return folder;
  }
  throw vesk::IOError(
      vesk::format("The icon folder is missing: neither %s nor %s exists", beside, installed));
}

wxBitmap bitmap(const std::string& name) {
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
