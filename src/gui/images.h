// The images of the windows, looked up by name ("s3nav_mkdir") in one folder of image files, or
// in the "icons/" entries of the executable's resource bundle.
//
// ImageFolderSource indexes every file directly in its folder (subfolders are not looked at): the
// name is split at its last dot into base name and extension, and the base name maps to the
// file; names without a dot are ignored, and a later file with the same base name replaces an
// earlier one. The first lookup of a name reads the file and keeps its bytes; later lookups
// answer the kept bytes. An unknown name is NotFoundError. Made from the bundle, the entries
// "icons/NAME.EXT" are indexed the same way, and names are matched without regard to case, as the
// bundle's are.
//
// One source is active per process (activate() at start-up, on the main thread, before any
// window asks). bitmap() and icon() decode the bytes for a control; the format is recognised
// from the content.
//
// Where the images come from: the folder "icons" beside the executable when there is one (a build
// tree: edited icons show without packing them again), else the executable's own bundle.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/bundle.h"

namespace gui {

struct ImageData {
  std::string format;  // the extension, lower-cased: "png", "ico", "gif"
  std::string bytes;
};

class ImageFolderSource {
 public:
  // Indexes `folder`; IOError when it can't be listed.
  explicit ImageFolderSource(std::string folder);
  // Indexes the "icons/" entries of `bundle`, which must outlive the source; `folder` names it in
  // messages.
  ImageFolderSource(const host::Bundle& bundle, std::string folder);

  const std::string& folder() const { return folder_; }
  bool contains(const std::string& name) const;
  // The image's data; NotFoundError for a name not in the index, IOError when the file can't be
  // read.
  const ImageData& lookup(const std::string& name);

  static void activate(std::shared_ptr<ImageFolderSource> source);
  // The active source; RuntimeError when none was activated.
  static ImageFolderSource& active();

 private:
  struct Entry {
    std::string format;
    std::string path;
    std::optional<std::string_view> bundled;  // the bytes in the bundle
    std::unique_ptr<ImageData> data;          // once read
  };
  Entry& add(const std::string& file_name);
  std::string folder_;
  bool fold_names_ = false;  // the bundle's names: upper-cased
  mutable std::mutex mutex_;
  std::map<std::string, Entry> index_;
};

// The image source of this program: the icon folder beside the executable, else the bundle's
// icons. BundleError when there is no folder and the bundle can't be used; IOError when neither
// has icons.
std::shared_ptr<ImageFolderSource> open_image_source();

// The active source's image `name` as a bitmap (16x16 for the icon set shipped); an invalid
// bitmap when the name is unknown or the bytes can't be decoded (the miss is logged once per
// name).
wxBitmap bitmap(const std::string& name);
wxIcon icon(const std::string& name);

}  // namespace gui
