#include "util/failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/shown.h"
#include "util/text.h"

// A failure kind without a message is a fault of the build, not of a run.
#pragma GCC diagnostic error "-Wswitch"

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

// Whether the host's reason follows the message: only where a file or a
// directory could not be had.
enum class Reason { none, host };

struct MessageText {
  const char* text;
  Names names;
  Reason reason;
};

// Every message the program prints for a failure. The Calvex side's end
// without a line break, as they always have: the message is the last thing
// on its line.
MessageText message_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::open:
      return {"Unable to open: ", Names::file, Reason::host};
    case FailureKind::read:
      return {"Disk read error: ", Names::file, Reason::host};
    case FailureKind::write:
      return {"Disk write error: ", Names::file, Reason::host};
    case FailureKind::memory:
      return {"Not enough memory!", Names::nothing, Reason::none};
    case FailureKind::alias_index_memory:
      return {"Not Enough memory!", Names::nothing, Reason::none};
    case FailureKind::too_many_existing:
      return {"Too many users: USERS.DAT is past its 32,767 records, so nothing was changed:\n",
              Names::lines, Reason::none};
    case FailureKind::too_many_converted:
      return {"Too many users: USERS.DAT would pass its 32,767 records, so nothing was changed:\n",
              Names::lines, Reason::none};
    case FailureKind::disk_space:
      return {"Not enough disk space: MWORK has too little room for the converted users",
              Names::nothing, Reason::none};
    case FailureKind::users_added:
      return {
          "Another program added users to USERS.DAT during the conversion: stop all nodes before "
          "converting",
          Names::nothing, Reason::none};
    case FailureKind::interrupted:
      return {
          "Interrupted: the users converted so far stand in USERS.DAT and USERS.SUP; the indexes "
          "are unchanged",
          Names::nothing, Reason::none};
    case FailureKind::damaged:
      return {"Damaged file: ", Names::host_path, Reason::none};
    case FailureKind::calvex_directory:
      return {"Unable to open the Calvex main directory: ", Names::detail, Reason::host};
    case FailureKind::wildcat_directory:
      return {"Unable to open the WildCat main directory: ", Names::detail, Reason::host};
    case FailureKind::wildcat_open:
      return {"Unable to open: ", Names::host_path, Reason::host};
    case FailureKind::wildcat_read:
      return {"Unable to read: ", Names::host_path, Reason::host};
    case FailureKind::wildcat_memory:
      return {"Unable to allocate enough memory!\n", Names::nothing, Reason::none};
    case FailureKind::wildcat_damaged:
      return {"Damaged file: ", Names::host_path, Reason::none};
    case FailureKind::wildcat_changed:
      return {
          "ALLUSERS.DAT changed during the conversion (stop every program that writes it before "
          "converting); the run stopped before the first record that is not as it was checked: ",
          Names::detail, Reason::none};
    case FailureKind::busy:
      return {"Another conversion or repair is running on this Calvex tree\n", Names::nothing,
              Reason::none};
    case FailureKind::unfinished_run:
      return {"An earlier conversion into this Calvex tree did not finish, so nothing was changed.",
              Names::nothing, Reason::none};
    case FailureKind::already_converted:
      return {
          "This ALLUSERS.DAT has already been converted into this Calvex tree, so nothing was "
          "changed: ",
          Names::detail, Reason::none};
    case FailureKind::partly_converted:
      return {
          "This ALLUSERS.DAT has been converted into this Calvex tree only in part, so nothing was "
          "changed: ",
          Names::detail, Reason::none};
    case FailureKind::nothing_to_resume:
      return {
          "Nothing to resume: MWORK\\KELDRAMO.JNL holds no conversion of this Calvex tree, so "
          "nothing was changed\n",
          Names::nothing, Reason::none};
    case FailureKind::resume_complete:
      return {
          "Nothing to resume: the last conversion into this Calvex tree is complete, so nothing "
          "was changed\n",
          Names::nothing, Reason::none};
    case FailureKind::resume_other_source:
      return {
          "This ALLUSERS.DAT is not the one the unfinished conversion read, so nothing was "
          "changed: ",
          Names::detail, Reason::none};
    case FailureKind::resume_users_changed:
      return {"USERS.DAT changed since the unfinished conversion stopped, so nothing was changed: ",
              Names::detail, Reason::none};
    case FailureKind::duplicate_names:
      return {
          "Names already taken, so nothing was changed (--allow-duplicates converts them "
          "anyway):\n",
          Names::lines, Reason::none};
    case FailureKind::index_mismatch:
      return {"An index does not name every user of USERS.DAT once, so nothing was changed: ",
              Names::detail, Reason::none};
    case FailureKind::journal_damaged:
      return {
          "The journal MWORK\\KELDRAMO.JNL is damaged (its checksum does not match), so nothing "
          "was changed\n",
          Names::nothing, Reason::none};
    case FailureKind::nothing_to_undo:
      return {"Nothing to undo: MWORK\\KELDRAMO.JNL holds no conversion of this Calvex tree\n",
              Names::nothing, Reason::none};
    case FailureKind::added_after_run:
      return {"USERS.DAT holds users that were added after the conversion, so nothing was undone\n",
              Names::nothing, Reason::none};
    case FailureKind::journal_mismatch:
      return {
          "The journal MWORK\\KELDRAMO.JNL does not fit this Calvex tree, so nothing was undone: ",
          Names::detail, Reason::none};
    case FailureKind::undo_unfinished:
      return {
          "An undo of the last conversion into this Calvex tree did not finish, so nothing was "
          "changed.",
          Names::nothing, Reason::none};
    case FailureKind::journal_impossible:
      return {
          "The journal MWORK\\KELDRAMO.JNL holds what no conversion writes, so nothing was "
          "changed: ",
          Names::detail, Reason::none};
    case FailureKind::report_unwritable:
      return {"The report file cannot be written, so nothing was changed: ", Names::detail,
              Reason::none};
    case FailureKind::report_on_tree:
      return {"The report file is a file of the trees, so nothing was changed: ", Names::detail,
              Reason::none};
    case FailureKind::report_write:
      return {"The conversion is complete and stands, but its report could not be written: ",
              Names::detail, Reason::none};
  }
  // Only a value outside the enumeration comes here.
  return {"Unknown failure", Names::nothing, Reason::none};
}

}  // namespace

std::string reason_of(int error) {
  switch (error) {
    case ENOENT:
      return "not there";
    case ENOTDIR:
      return "a directory on the path is not there";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "read-only file system";
    case ENOSPC:
      return "disk full";
    case EAGAIN:
      return "another program holds it";
    case EISDIR:
      return "a directory stands where the file should be";
    case ENODEV:
      return "a pipe or a device stands where the file should be";
    case ELOOP:
      return "a link stands where the file should be, and it is not followed";
    case ENAMETOOLONG:
      return "path too long";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    case EIO:
      return "input/output error";
    default: {
      // The system's own words for the rest, begun as the table's are.
      std::string text = std::strerror(error);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
  }
}

const char* fixed_text(FailureKind kind) { return message_text(kind).text; }

namespace {

// Whether the message is one of the design's fixed texts, which is printed
// whole on its line: only what follows it may go on the next.
bool fixed_design_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::open:
    case FailureKind::read:
    case FailureKind::write:
    case FailureKind::memory:
    case FailureKind::alias_index_memory:
    case FailureKind::wildcat_open:
    case FailureKind::wildcat_memory:
      return true;
    default:
      return false;
  }
}

// The text with the reason in parentheses it ends with, if any, kept on
// one line.
std::string whole_reason(const std::string& text) {
  const std::size_t open = text.rfind(" (");
  if (open == std::string::npos || !text.ends_with(')')) return text;
  return text.substr(0, open + 1) + unbroken(text.substr(open + 1));
}

// The message's first line as it reads before it is wrapped, without its
// line break: the text and what it names, each path kept whole.
std::string message_line(const Failure& failure, bool utf8) {
  const auto path = [utf8](std::string_view text) { return shown(text, Origin::path, utf8); };
  const MessageText message = message_text(failure.kind);
  std::string text = message.text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  switch (message.names) {
    case Names::nothing:
    case Names::lines:
      break;
    // A file named is never parted from the words that name it ("Unable to
    // read:", "Damaged file:"), however long its path.
    case Names::file:
      text = unbroken(text + path(failure.file));
      break;
    case Names::host_path:
      text = unbroken(text + path(failure.host_path));
      break;
    case Names::detail:
      // A detail is a sentence as often as a path: it breaks where it has
      // to, a path without blanks in it still whole, and a reason in
      // parentheses at its end whole as the host's reason is.
      text += failure.kind == FailureKind::calvex_directory ||
                      failure.kind == FailureKind::wildcat_directory
                  ? unbroken(path(failure.detail))
                  : whole_reason(path(failure.detail));
      break;
  }
  return fixed_design_text(failure.kind) ? unbroken(text) : text;
}

// Whether the message ends its line, as the WildCat side's do.
bool ends_line(const Failure& failure) {
  const MessageText message = message_text(failure.kind);
  const std::string_view text = message.text;
  return message.names == Names::host_path || message.names == Names::detail ||
         message.names == Names::lines || (!text.empty() && text.back() == '\n');
}

// The failure's own lines, each ending a line, as they are: names of the
// files, each already set out on a line of its own.
std::string lines_of(const Failure& failure, bool utf8) {
  std::string text;
  if (message_text(failure.kind).names != Names::lines) return text;
  for (const std::string& line : failure.lines) text += shown(line, Origin::stored, utf8) + "\n";
  return text;
}

}  // namespace

std::string message_of(const Failure& failure, bool utf8) {
  std::string text = wrapped(message_line(failure, utf8));
  if (ends_line(failure)) text += '\n';
  return text + lines_of(failure, utf8);
}

std::string report_of(const Failure& failure, bool utf8, std::string_view continued,
                      std::string_view hint) {
  // The fixed messages end without a line break: on DOS the prompt began a
  // line of its own, a POSIX shell's prompt does not, so one is added. The
  // host's reason, where there is one, follows the fixed text on its line.
  // A step that goes on the message's own line comes before the reason;
  // what it sets on lines of its own follows the wrapped line.
  const std::size_t step_break = std::min(continued.find('\n'), continued.size());
  std::string line = message_line(failure, utf8) + std::string(continued.substr(0, step_break));
  // A Calvex file's message names it bare, as the BBS's own texts do;
  // where the host looked for it follows, so that a sysop sees which
  // directory was searched.
  if (failure.kind == FailureKind::open && !failure.host_path.empty())
    line += ' ' + unbroken("at " + shown(failure.host_path, Origin::path, utf8));
  if (message_text(failure.kind).reason == Reason::host) {
    const char* const refused = failure.refused == Refused::reading   ? "reading refused: "
                                : failure.refused == Refused::writing ? "writing refused: "
                                                                      : "";
    // The reason reads whole, on the message's line or the next. Characters,
    // not one-character literals, before the temporary strings: GCC 12 at
    // -O3 takes such a literal for a copy between overlapping bytes
    // (-Wrestrict).
    if (!failure.reason.empty())
      line += ' ' + unbroken('(' + std::string(refused) + failure.reason + ')');
    else if (failure.error != 0)
      line += ' ' + unbroken('(' + std::string(refused) + reason_of(failure.error) + ')');
  }
  std::string text = wrapped(line);
  if (std::string lines = lines_of(failure, utf8); !lines.empty()) {
    lines.pop_back();
    text += '\n' + lines;
  }
  text += continued.substr(step_break);
  text += '\n';
  if (!hint.empty()) text += std::string(hint) + "\n";
  return text;
}

}  // namespace keldramo
