/*
 * Turns a file name into an index in an image list. The extension is case-folded and looked up in
 * a cache; on a miss it is resolved through the desktop's database, then a built-in table, then
 * the generic icon. The database is first queried on a worker thread, whose completion is posted
 * to the GUI loop, where the shared ready flag is set and the queued callbacks run. Results found
 * before that go into a separate cache, so an early choice is not kept for good.
 */
#include "gui/file_icons.h"

#include <wx/iconloc.h>
#include <wx/image.h>
#include <wx/mimetype.h>

#include <memory>

#include "gui/images.h"
#include "gui/listing_rows.h"
#include "gui/wx_loop.h"
#include "platform/env.h"
#include "vesk/fs/base.h"
#include "vesk/threads/thread.h"

namespace gui {

namespace {

// State of the one database read, shared by the whole process. A non-null reader means the read
// has been started, which keeps a second FileIcons from starting another; ready goes from false to
// true once and never back.
struct DesktopTypes {
  vesk::threads::Thread::Ptr reader;
  bool ready = false;
  std::vector<std::function<void()>> waiting;
};

// GUI thread only: the worker reports through the loop.
DesktopTypes& desktop_types() {
  static DesktopTypes types;
  return types;
}

wxBitmap sized(const wxImage& image) {
  // An image that already has the list's size skips the scaling, which could only blur it.
  if (image.GetWidth() == 16 && image.GetHeight() == 16) return wxBitmap(image);
  return wxBitmap(image.Scale(16, 16, wxIMAGE_QUALITY_HIGH));
}

}  // namespace

void prepare_desktop_types() {
  DesktopTypes& types = desktop_types();
  if (types.reader) return;
  types.reader = vesk::threads::Thread::create(
                     [] {
                       // The first question reads the whole database; nothing else asks it until
                       // ready is set.
                       std::unique_ptr<wxFileType> probe(
                           wxTheMimeTypesManager->GetFileTypeFromExtension("txt"));
                       // Posted after the query has returned, so ready can't become true while the
                       // manager is still loading its data.
                       WxLoop().call_later(0, [] {
                         DesktopTypes& types = desktop_types();
                         types.ready = true;
                         // Moved into a local so that the callbacks, and whatever they capture,
                         // are destroyed when this function ends instead of staying in the static.
                         // ready is already true here, so a callback that asks for icons gets the
                         // desktop's.
                         std::vector<std::function<void()>> waiting = std::move(types.waiting);
                         for (const auto& fn : waiting) fn();
                       });
                     },
                     "desktop_types")
                     ->start_daemon();
}

void finish_desktop_types() {
  DesktopTypes& types = desktop_types();
  // Joining waits for the thread only; ready is set later, when the loop runs the posted function.
  if (types.reader && types.reader->is_alive()) types.reader->join();
}

bool desktop_types_ready() {
  return desktop_types().ready;
}

void when_desktop_types_ready(std::function<void()> fn) {
  // The function may wait here longer than the window that passed it lives, so it must not capture
  // a bare pointer to that window; FileListing captures a weak reference.
  if (!desktop_types().ready) desktop_types().waiting.push_back(std::move(fn));
}

FileIcons::FileIcons(wxImageList& list) : list_(list) {
  prepare_desktop_types();
  // Add() answers the image's position: with an empty list the folder becomes 0 and the generic
  // file 1, and icons found later follow.
  folder_ = list_.Add(bitmap("generic_folder"));
  generic_file_ = list_.Add(bitmap("generic_file"));
}

int FileIcons::file(const std::string& name) {
  // Folding lets "JPG" and "jpg" share one cache entry and match the lower-case keys of the
  // fallback table.
  const std::string ext = vesk::fs::fold_case(extension_of(name));
  if (ext.empty()) return generic_file_;
  auto found = by_extension_.find(ext);
  if (found != by_extension_.end()) return found->second;
  // Until the desktop's database is read, the choice is provisional: made again once it is.
  const bool final = desktop_types_ready();
  // Once ready is true this cache is no longer read, so an extension seen earlier misses and is
  // resolved again. The provisional image stays in the list because its index was handed out; an
  // extension therefore adds two images at most.
  if (!final) {
    auto provisional = provisional_.find(ext);
    if (provisional != provisional_.end()) return provisional->second;
  }
  int index = generic_file_;
  wxBitmap image = desktop_file_icon(ext);
  if (!image.IsOk()) {
    std::string ours = fallback_icon_name(ext);
    if (!ours.empty()) image = bitmap(ours);
  }
  // With no image at all the generic index is what gets cached, so an unknown extension isn't
  // looked up again for each row.
  if (image.IsOk()) index = list_.Add(image);
  (final ? by_extension_ : provisional_).emplace(ext, index);
  return index;
}

wxBitmap desktop_file_icon(const std::string& ext) {
  // The ready check also keeps the GUI thread out of the manager while the worker is still inside
  // it.
  if (!wxTheMimeTypesManager || !desktop_types_ready()) return wxBitmap();
  // The manager hands out an object the caller must delete, or null for an extension it doesn't
  // know.
  std::unique_ptr<wxFileType> type(
      wxTheMimeTypesManager->GetFileTypeFromExtension(wxString::FromUTF8(ext)));
  if (!type) return wxBitmap();
  wxIconLocation location;
  if (!type->GetIcon(&location) || !location.IsOk()) return wxBitmap();
  const std::string path = location.GetFileName().utf8_string();
  std::optional<platform::FileInfo> info = platform::Env::get().stat(path);
  // The location may name a file that doesn't exist, or a folder; both end here, before an image
  // handler is tried.
  if (!info || info->is_dir) return wxBitmap();
  wxLogNull quiet;  // a theme file the image handlers can't read (an SVG) is no error here
  wxImage image;
  if (!image.LoadFile(location.GetFileName()) || !image.IsOk()) return wxBitmap();
  return sized(image);
}

std::string fallback_icon_name(const std::string& ext) {
  // Keys are lower case and have no dot, so the caller must pass a folded extension, as
  // FileIcons::file() does.
  static const std::map<std::string, std::string> kTypes = {
      {"pdf", "filetype_pdf"},        {"zip", "filetype_archive"},
      {"gz", "filetype_archive"},     {"tgz", "filetype_archive"},
      {"bz2", "filetype_archive"},    {"xz", "filetype_archive"},
      {"7z", "filetype_archive"},     {"rar", "filetype_archive"},
      {"tar", "filetype_archive"},    {"zst", "filetype_archive"},
      {"jpg", "filetype_picture"},    {"jpeg", "filetype_picture"},
      {"png", "filetype_picture"},    {"gif", "filetype_picture"},
      {"bmp", "filetype_picture"},    {"svg", "filetype_picture"},
      {"webp", "filetype_picture"},   {"tif", "filetype_picture"},
      {"tiff", "filetype_picture"},   {"heic", "filetype_picture"},
      {"txt", "filetype_text"},       {"log", "filetype_text"},
      {"md", "filetype_text"},        {"csv", "filetype_text"},
      {"c", "filetype_code"},         {"cpp", "filetype_code"},
      {"h", "filetype_code"},         {"py", "filetype_code"},
      {"js", "filetype_code"},        {"html", "filetype_code"},
      {"css", "filetype_code"},       {"java", "filetype_code"},
      {"rs", "filetype_code"},        {"go", "filetype_code"},
      {"sh", "filetype_code"},        {"json", "filetype_code"},
      {"xml", "filetype_code"},       {"doc", "filetype_word"},
      {"docx", "filetype_word"},      {"odt", "filetype_word"},
      {"rtf", "filetype_word"},       {"xls", "filetype_excel"},
      {"xlsx", "filetype_excel"},     {"ods", "filetype_excel"},
      {"ppt", "filetype_powerpoint"}, {"pptx", "filetype_powerpoint"},
      {"odp", "filetype_powerpoint"}, {"mp3", "filetype_audio"},
      {"wav", "filetype_audio"},      {"flac", "filetype_audio"},
      {"ogg", "filetype_audio"},      {"m4a", "filetype_audio"},
      {"mp4", "filetype_video"},      {"mkv", "filetype_video"},
      {"avi", "filetype_video"},      {"mov", "filetype_video"},
      {"webm", "filetype_video"},     {"iso", "filetype_cd"},
  };
  auto found = kTypes.find(ext);
  return found == kTypes.end() ? std::string() : found->second;
}

}  // namespace gui
