#include "util/failure.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <cstddef>

#include "util/shown.h"

namespace keldramo {
namespace {

// How a message names what failed.
enum class Names {
  nothing,    // the text stands alone
  file,       // the text, then the bare file name
  host_path,  // the text, then the host path tried, then a line break
  detail,     // the text, then the failure's detail, then a line break
  lines,      // the text, then the failure's lines, each ending a line
};

struct MessageText {
  FailureKind kind;
  const char* text;
  Names names;
};

// Every message the program prints for a failure. The Calvex side's end
// without a line break, as they always have: the message is the last thing
// on its line.
constexpr std::array<MessageText, 33> messages{{
    {FailureKind::open, "Unable to open: ", Names::file},
    {FailureKind::read, "Disk read error: ", Names::file},
    {FailureKind::write, "Disk write error: ", Names::file},
    {FailureKind::memory, "Not enough memory!", Names::nothing},
    {FailureKind::alias_index_memory, "Not Enough memory!", Names::nothing},
    {FailureKind::too_many_existing,
     "Too many users: USERS.DAT already holds more than 32,767 records", Names::nothing},
    {FailureKind::too_many_converted,
     "Too many users: the converted users would take USERS.DAT past 32,767 records",
     Names::nothing},
    {FailureKind::disk_space,
     "Not enough disk space: MWORK has too little room for the converted users", Names::nothing},
    {FailureKind::users_added,
     "Another program added users to USERS.DAT during the conversion: "
     "stop all nodes before converting",
     Names::nothing},
    {FailureKind::interrupted,
     "Interrupted: the users converted so far stand in USERS.DAT and USERS.SUP; "
     "the indexes are unchanged",
     Names::nothing},
    {FailureKind::damaged, "Damaged file: ", Names::host_path},
    {FailureKind::calvex_directory, "Unable to open the Calvex main directory: ",
     Names::detail},
    {FailureKind::wildcat_directory, "Unable to open the WildCat main directory: ",
     Names::detail},
    {FailureKind::wildcat_open, "Unable to open: ", Names::host_path},
    {FailureKind::wildcat_read, "Unable to read: ", Names::host_path},
    {FailureKind::wildcat_memory, "Unable to allocate enough memory!\n", Names::nothing},
    {FailureKind::wildcat_damaged, "Damaged file: ", Names::host_path},
    {FailureKind::busy, "Another conversion or repair is running on this Calvex tree\n",
     Names::nothing},
    {FailureKind::unfinished_run,
     "An earlier conversion into this Calvex tree did not finish, so nothing was changed.\n"
     "To put the tree back as it was before that run: keldramo --undo ",
     Names::detail},
    {FailureKind::already_converted,
     "This ALLUSERS.DAT has already been converted into this Calvex tree, so nothing was "
     "changed: ",
     Names::detail},
    {FailureKind::partly_converted,
     "This ALLUSERS.DAT has been converted into this Calvex tree only in part, so nothing was "
     "changed: ",
     Names::detail},
    {FailureKind::nothing_to_resume,
     "Nothing to resume: MWORK\\KELDRAMO.JNL holds no conversion of this Calvex tree, so "
     "nothing was changed\n",
     Names::nothing},
    {FailureKind::resume_complete,
     "Nothing to resume: the last conversion into this Calvex tree is complete, so nothing was "
     "changed\n",
     Names::nothing},
    {FailureKind::resume_other_source,
     "This ALLUSERS.DAT is not the one the unfinished conversion read, so nothing was changed: ",
     Names::detail},
    {FailureKind::resume_users_changed,
     "USERS.DAT changed since the unfinished conversion stopped, so nothing was changed: ",
     Names::detail},
    {FailureKind::duplicate_names,
     "Names already taken, so nothing was changed (--allow-duplicates converts them anyway):\n",
     Names::lines},
    {FailureKind::index_mismatch,
     "An index does not name every user of USERS.DAT once, so nothing was changed: ",
     Names::detail},
    {FailureKind::journal_damaged,
     "The journal MWORK\\KELDRAMO.JNL is damaged (its checksum does not match), so nothing "
     "was changed\n",
     Names::nothing},
    {FailureKind::nothing_to_undo,
     "Nothing to undo: MWORK\\KELDRAMO.JNL holds no conversion of this Calvex tree\n",
     Names::nothing},
    {FailureKind::added_after_run,
     "USERS.DAT holds users that were added after the conversion, so nothing was undone\n",
     Names::nothing},
    {FailureKind::journal_mismatch,
     "The journal MWORK\\KELDRAMO.JNL does not fit this Calvex tree, so nothing was undone: ",
     Names::detail},
    {FailureKind::report_unwritable,
     "The report file cannot be written, so nothing was changed: ", Names::detail},
    {FailureKind::report_write,
     "The conversion is complete and stands, but its report could not be written: ",
     Names::detail},
}};

}  // namespace

const char* fixed_text(FailureKind kind) {
  for (const MessageText& message : messages)
    if (message.kind == kind) return message.text;
  return "Unknown failure";
}

std::string message_of(const Failure& failure, bool utf8) {
  const auto path = [utf8](std::string_view text) { return shown(text, Origin::path, utf8); };
  for (const MessageText& message : messages) {
    if (message.kind != failure.kind) continue;
    switch (message.names) {
      case Names::nothing:
        return message.text;
      case Names::file:
        return message.text + path(failure.file);
      case Names::host_path:
        return message.text + path(failure.host_path) + "\n";
      case Names::detail:
        return message.text + path(failure.detail) + "\n";
      case Names::lines: {
        std::string text = message.text;
        for (const std::string& line : failure.lines)
          text += shown(line, Origin::stored, utf8) + "\n";
        return text;
      }
    }
  }
  return "Unknown failure";
}

}  // namespace keldramo

namespace keldramo {

namespace {

// The host's reason for a failed open, read or write, in a sysop's words.
std::string reason_of(int error) {
  switch (error) {
    case ENOENT: return "not there";
    case ENOTDIR: return "a directory on the path is not there";
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "read-only file system";
    case ENOSPC: return "disk full";
    case EAGAIN: return "another program holds it";
    case EISDIR: return "a directory stands where the file should be";
    case ENODEV: return "a pipe or a device stands where the file should be";
    case ELOOP: return "a link stands where the file should be, and it is not followed";
    case ENAMETOOLONG: return "path too long";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EIO: return "input/output error";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
  }
}

bool takes_a_reason(FailureKind kind) {
  switch (kind) {
    case FailureKind::open:
    case FailureKind::read:
    case FailureKind::write:
    case FailureKind::wildcat_open:
    case FailureKind::wildcat_read:
    case FailureKind::calvex_directory:
    case FailureKind::wildcat_directory:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string report_of(const Failure& failure, bool utf8) {
  // The fixed messages end without a line break: on DOS the prompt began a
  // line of its own, a POSIX shell's prompt does not, so one is added. The
  // host's reason, where there is one, follows the fixed text.
  std::string text = message_of(failure, utf8);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (takes_a_reason(failure.kind)) {
    if (!failure.reason.empty())
      text += " (" + failure.reason + ")";
    else if (failure.error != 0)
      text += " (" + reason_of(failure.error) + ")";
  }
  text += '\n';
  if (!failure.hint.empty()) text += shown(failure.hint, Origin::path, utf8) + "\n";
  return text;
}

std::string next_step(const Failure& failure, std::string_view calvex_dir) {
  switch (failure.kind) {
    case FailureKind::calvex_directory:
      return "Give the Calvex BBS's main directory, the one that holds SYSDAT1.DAT and MWORK.";
    case FailureKind::wildcat_directory:
      return "Give the WildCat BBS's main directory, the one that holds MAKEWILD.DAT and "
             "DATA\\ALLUSERS.DAT.";
    case FailureKind::open:
    case FailureKind::read:
    case FailureKind::write:
      break;
    default:
      return {};
  }
  if (failure.error == EAGAIN)
    return "Another program held " + failure.file +
           " through every try: run again once it has let go of it (stop the nodes if it "
           "keeps it).";
  const bool index = failure.file == "USERS.IDX" || failure.file == "ALIAS.IDX";
  if (index && failure.kind == FailureKind::read &&
      (failure.error == ENOENT || !failure.reason.empty()))
    return "To rebuild it from USERS.DAT: keldramo-check --repair " + std::string(calvex_dir);
  return {};
}

}  // namespace keldramo
