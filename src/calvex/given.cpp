#include "calvex/given.h"

#include <cerrno>
#include <string>

#include "host/directory.h"

namespace keldramo::calvex {

namespace {

// The file each kind of main directory holds, by which a directory is told.
constexpr std::string_view calvex_mark = "SYSDAT1.DAT";
constexpr std::string_view wildcat_mark = "MAKEWILD.DAT";
constexpr std::string_view work_mark = "USERS.DAT";
constexpr std::string_view data_mark = "ALLUSERS.DAT";

// Whether the failure is the first file of the Calvex main directory not
// there: its start-up file, or the journal a check's repair opens before it
// (where MWORK is not there; the start-up file is then looked for too).
bool calvex_start_missing(const Failure& failure, const GivenDirectories& given) {
  if (failure.kind != FailureKind::open || failure.error != ENOENT) return false;
  if (failure.file == calvex_mark) return true;
  return failure.file == "KELDRAMO.JNL" && !given.calvex_holds(calvex_mark);
}

}  // namespace

GivenDirectories given_directories(Host& host, std::string_view calvex_dir,
                                   std::string_view wildcat_dir) {
  GivenDirectories given{[&host, dir = std::string(calvex_dir)](std::string_view name) {
                           return holds_file(host, dir, name);
                         },
                         {}};
  if (!wildcat_dir.empty())
    given.wildcat_holds = [&host, dir = std::string(wildcat_dir)](std::string_view name) {
      return holds_file(host, dir, name);
    };
  return given;
}

Misplaced misplaced_directory(const Failure& failure, const GivenDirectories& given) {
  const bool takes_wildcat = static_cast<bool>(given.wildcat_holds);
  if (calvex_start_missing(failure, given)) {
    if (given.calvex_holds(wildcat_mark)) {
      if (!takes_wildcat) return Misplaced::wildcat_for_calvex;
      // The WildCat directory is not looked at before the Calvex start-up;
      // where it too is a WildCat one, swapping them would not help.
      if (given.wildcat_holds(wildcat_mark)) return Misplaced::both_wildcat;
      return Misplaced::swapped;
    }
    if (given.calvex_holds(work_mark)) return Misplaced::work_directory;
  } else if (takes_wildcat && failure.kind == FailureKind::wildcat_open &&
             failure.file == wildcat_mark) {
    // The Calvex start-up has read SYSDAT1.DAT by now: a WildCat directory
    // that holds one too makes two Calvex directories.
    if (given.wildcat_holds(calvex_mark)) return Misplaced::both_calvex;
    // ALLUSERS.DAT stands in the main directory's DATA.
    if (given.wildcat_holds(data_mark)) return Misplaced::data_directory;
  }
  return Misplaced::none;
}

Remedy remedy_of(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::calvex_directory:
      return Remedy::give_calvex_main;
    case FailureKind::wildcat_directory:
      return Remedy::give_wildcat_main;
    case FailureKind::journal_impossible:
      return Remedy::keep_tree;
    case FailureKind::open:
    case FailureKind::read:
    case FailureKind::write:
      break;
    default:
      return Remedy::none;
  }
  if (failure.error == EAGAIN) return Remedy::wait_for_holder;
  const bool index = failure.file == "USERS.IDX" || failure.file == "ALIAS.IDX";
  if (index && failure.kind == FailureKind::read &&
      (failure.error == ENOENT || !failure.reason.empty()))
    return Remedy::rebuild_index;
  return Remedy::none;
}

}  // namespace keldramo::calvex
