// The documents a viewer serves: those named on its command line, by index
// and never by a name from a request. Each is read as it is on disk now:
// before every look the file's identity (device, inode, size, change time)
// is taken under the document's shared lock, and a document that changed
// is opened again. Drawn pages are cached in memory under that identity,
// so a page another process changed is drawn anew.
//
// Changes (delete, move, turn) and their undo go the way of every edit by
// copy, through the core's DocumentBuilder: under the document's lock the
// new document is written beside the original, its pages that stay copied
// as they are coded and a turned page written through the driver, read
// back, and put in its place. The version before the last change is kept for an undo in a private
// directory (mode 0700, its file 0600), removed when the viewer ends.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/driver_module.h"
#include "host/core/host_doc.h"
#include "host/core/journal.h"
#include "host/core/status.h"

struct FileIdentity {
  uint64_t device = 0, inode = 0;
  int64_t size = -1;
  int64_t changed = 0;  // modification time, nanoseconds
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && changed == o.changed;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
  // The identity in a few characters, for cache keys and the page.
  std::string Key() const;
};

// Drawn pages, at most kBytes of them, the least recently used going first.
class RenderCache {
 public:
  static constexpr size_t kBytes = 48u << 20;
  bool Get(const std::string& key, std::string* png);
  void Put(const std::string& key, const std::string& png);

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, std::string>> order_;
  std::map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index_;
  size_t bytes_ = 0;
};

// The private directory of a viewer's undo copies: "qorpcx-view.XXXXXX" in
// $TMPDIR or /tmp, mode 0700, holding the file "pid" with the viewer's
// process id. Create first removes the directories a viewer killed left
// there, only those provably ours (RemoveStalePrivateDirs).
class PrivateDir {
 public:
  ~PrivateDir();
  Status Create();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int pidFd_ = -1;  // the pid file, held locked while the viewer runs
};

// Removes from `parent` the directories "qorpcx-view.XXXXXX" that a viewer
// of this user left when it was killed: each a directory, not a link,
// owned by this user, of mode 0700, whose file "pid" (a regular file of
// ours, not held locked) names a process that no longer runs. Only the pid file and undo
// copies in it are removed, and the directory then if it is empty; anything
// else is left alone.
void RemoveStalePrivateDirs(const std::string& parent);

// What a request asks of a document.
struct EditRequest {
  std::string op;                // "delete", "move", "rotate", "undo"
  std::vector<int32_t> pages;    // numbers, for delete, move and rotate
  int32_t to = 0;                // move: the number the first page gets
  int quarters = 1;              // rotate: clockwise quarter turns
};

class ViewDocument {
 public:
  ViewDocument(const DriverModule& driver, std::string file, int index, const PrivateDir& dir, RenderCache& cache)
      : driver_(driver), file_(std::move(file)), index_(index), dir_(dir), cache_(cache) {}
  ~ViewDocument();

  const std::string& file() const { return file_; }

  // {"index", "name", "state", "format", "pageCount", "canUndo", "error"}.
  std::string SummaryJson();
  // The facts of page `number`, as qorpcx info --json gives them.
  Status PageFacts(int32_t number, std::string* json);
  // Page `number` drawn into a box of `box` pixels; `state` gets the
  // document's identity it was drawn from.
  Status Render(int32_t number, uint32_t box, std::string* png, std::string* state);

  // A change of the document; `expected` is the state the page saw (empty:
  // any), so that a change aimed at pages another process has since moved
  // is refused.
  Status Edit(const EditRequest& request, const std::string& expected);

  // Writes `pages` (numbers) as a new DCX or PDF named `name` beside the
  // document: a bare name, not one of a served document, not an existing
  // file unless `overwrite`, nor one another process made meanwhile.
  // *exists is set when that is why it failed.
  Status Extract(const std::vector<int32_t>& pages, const std::string& name, bool pdf, bool overwrite,
                 const std::vector<std::string>& served, bool* exists);

 private:
  // Takes the shared lock, sees whether the file changed and opens it again
  // if so; with mutex_ held. The lock is held by `lock` until it goes.
  Status Look(DocumentLock* lock);
  // Keeps a copy of the document open as `fd` for an undo, in place of the
  // one kept before.
  Status SaveUndo(int fd);
  void DropUndo();
  Status Undo();

  const DriverModule& driver_;
  std::string file_;
  int index_;
  const PrivateDir& dir_;
  RenderCache& cache_;
  std::mutex mutex_;
  // Shared with the pages being drawn from it, which may outlive its
  // place here when the file changes meanwhile.
  std::shared_ptr<HostDoc> doc_;
  FileIdentity identity_;
  Status openError_;
  bool looked_ = false;
  // The file an undo restores, and the identity the document had after
  // the change it undoes.
  std::string undoPath_;
  FileIdentity undoneFrom_;
};
