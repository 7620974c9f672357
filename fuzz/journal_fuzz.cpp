// --undo over an arbitrary Calvex tree and an arbitrary journal whose
// checksum is right. One input: a control piece, then MCONF.DAT, FAREA.DAT,
// USERS.DAT, USERS.SUP, USERS.IDX and ALIAS.IDX, then the journal's kept
// bytes of USERS.DAT, USERS.SUP, USERS.IDX and ALIAS.IDX, split at the file
// separator (a file after the last piece is missing). The control piece
// picks the journal's fields: each either made to fit the tree, as a real
// run's would, or taken as it comes.
//
// Undo either refuses with every file byte-identical, or leaves USERS.DAT
// with no record below the run's first one changed and its former bytes
// back at its former length, takes out of it no record the run did not
// write, and removes no file that held a record the run did not write.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calvex/index.h"
#include "calvex/journal.h"
#include "calvex/layout.h"
#include "calvex/undo.h"
#include "fuzz_support.h"
#include "host/memory_host.h"
#include "util/bytes.h"
#include "util/name_key.h"

namespace {

using namespace keldramo;
using Content = MemoryHost::Content;
using Image = MemoryHost::Image;

const std::string calvex_dir = "C:\\CALVEX\\";

enum Piece {
  control,
  conferences,
  file_areas,
  users,
  supplementary,
  users_idx,
  alias_idx,
  users_tail,
  supplementary_tail,
  users_index_kept,
  alias_index_kept,
  pieces
};
// The tree's files among the pieces, by name.
const std::array<const char*, 6> tree_files{"MWORK\\MCONF.DAT", "MWORK\\FAREA.DAT",
                                            "MWORK\\USERS.DAT", "MWORK\\USERS.SUP",
                                            "MWORK\\USERS.IDX", "MWORK\\ALIAS.IDX"};
const std::string journal_path = calvex_dir + "MWORK\\KELDRAMO.JNL";

constexpr std::size_t user_size = calvex::user::record_size;

// The control piece read a value at a time; zeros once it runs out.
class Control {
 public:
  explicit Control(ConstBytes bytes) : bytes_(bytes) {}
  std::uint8_t u8() { return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_++]) : 0; }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | u8();
    return value;
  }
  std::uint64_t u64() { return static_cast<std::uint64_t>(u32()) << 32 | u32(); }

 private:
  ConstBytes bytes_;
  std::size_t at_ = 0;
};

std::vector<std::byte> bytes_of(const std::vector<std::optional<Content>>& in, Piece piece) {
  return in[piece] ? *in[piece] : std::vector<std::byte>{};
}

bool all_zero(ConstBytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// A journal for the tree, its fields picked by the control piece.
calvex::JournalRecord journal_for(Control& c, const std::vector<std::optional<Content>>& in,
                                  std::size_t supplementary_size) {
  calvex::JournalRecord r;
  const std::uint8_t fits = c.u8();
  const Content users_dat = bytes_of(in, users);
  const std::uint64_t count = users_dat.size() / user_size;
  // The whole records there before the run, and the partial record after them.
  const std::uint64_t first = count == 0 ? 0 : c.u8() % (count + 1);
  r.users_tail = bytes_of(in, users_tail);
  if (fits & 1) {
    r.users_tail.resize(std::min<std::size_t>(r.users_tail.size(), user_size - 1));
    r.users_length = first * user_size + r.users_tail.size();
  } else {
    r.users_length = c.u64();
  }
  const std::size_t named = c.u8() % 9;
  for (std::size_t k = 0; k < named; ++k) {
    const std::uint64_t at = (first + k) * user_size;
    const bool key_there =
        (fits & 2) != 0 && at + user_size <= users_dat.size() && (c.u8() & 7) != 0;
    r.name_keys.push_back(key_there ? calvex::name_key_of_user(ConstBytes(users_dat).subspan(
                                          static_cast<std::size_t>(at), user_size))
                                    : c.u32());
  }
  r.created = (fits & 4) ? c.u32() : c.u8() & 0x3F;
  r.supplementary_tail = bytes_of(in, supplementary_tail);
  if (fits & 8) {
    r.supplementary_length = first * supplementary_size + r.supplementary_tail.size();
  } else {
    r.supplementary_length = (fits & 16) ? c.u64() : c.u32() % 65536;
  }
  r.users_index = bytes_of(in, users_index_kept);
  r.alias_index = bytes_of(in, alias_index_kept);
  if (fits & 32) {
    r.progress_known = true;
    r.users_written = c.u8() % 10;
    r.records_consumed = c.u32();
  }
  r.wildcat_path = "C:\\WILDCAT\\DATA\\ALLUSERS.DAT";
  r.wildcat_checksum = c.u32();
  r.wildcat_length = c.u32();
  return r;
}

// Whether the record is the former torn tail followed by zeros: the run's
// first place after a power cut kept its length but not its data.
bool former_tail_then_zeros(ConstBytes one, const std::vector<std::byte>& tail) {
  return !tail.empty() && tail.size() <= one.size() &&
         std::equal(tail.begin(), tail.end(), one.begin()) && all_zero(one.subspan(tail.size()));
}

// Whether every whole record of a USERS.DAT from record `from` (from 0) on
// is one the journal's run wrote in its place, or no user at all (zero
// bytes, or in the run's first place the former tail and zeros).
bool only_the_runs_records(const Content& users_dat, const calvex::JournalRecord& r,
                           std::uint64_t from) {
  const std::uint64_t first = r.users_length / user_size;
  const std::uint64_t named = r.progress_known ? r.users_written : r.name_keys.size();
  for (std::uint64_t n = from; (n + 1) * user_size <= users_dat.size(); ++n) {
    const ConstBytes one =
        ConstBytes(users_dat).subspan(static_cast<std::size_t>(n * user_size), user_size);
    if (all_zero(one)) continue;
    if (n < first) return false;
    if (n == first && former_tail_then_zeros(one, r.users_tail)) continue;
    const std::uint64_t k = n - first;
    if (k >= named || k >= r.name_keys.size() ||
        calvex::name_key_of_user(one) != r.name_keys[static_cast<std::size_t>(k)])
      return false;
  }
  return true;
}

void check_undone(const Image& before, const Image& after, const calvex::JournalRecord& r,
                  std::size_t supplementary_size) {
  const std::string users_key = MemoryHost::key_of(calvex_dir + tree_files[2]);
  const auto was = before.find(users_key);
  const auto is = after.find(users_key);
  if (is != after.end() && was != before.end()) {
    const Content& old_bytes = was->second;
    const Content& new_bytes = is->second;
    // Its former length, its former bytes under the first new record back.
    if (new_bytes.size() != r.users_length) fuzzing::finding("USERS.DAT not at its former length");
    const std::size_t kept = new_bytes.size() - r.users_tail.size();
    if (!std::equal(r.users_tail.begin(), r.users_tail.end(), new_bytes.begin() + kept))
      fuzzing::finding("USERS.DAT's former bytes not put back");
    const std::size_t same = std::min(kept, old_bytes.size());
    if (!std::equal(old_bytes.begin(), old_bytes.begin() + same, new_bytes.begin()))
      fuzzing::finding("a record of USERS.DAT below the run's first one changed");
    if (!only_the_runs_records(old_bytes, r, r.users_length / user_size))
      fuzzing::finding("a record the run did not write was taken out of USERS.DAT");
  }
  if (is != after.end() && was == before.end()) fuzzing::finding("undo made a USERS.DAT");
  for (const char* file : tree_files) {
    const std::string key = MemoryHost::key_of(calvex_dir + file);
    const auto old_file = before.find(key);
    if (old_file == before.end() || after.contains(key)) continue;
    const Content& held = old_file->second;
    const std::string name(file);
    if (name == "MWORK\\USERS.DAT" && !only_the_runs_records(held, r, 0))
      fuzzing::finding("USERS.DAT removed with a record the run did not write");
    if ((name == "MWORK\\MCONF.DAT" || name == "MWORK\\FAREA.DAT") && !held.empty())
      fuzzing::finding("a conference or file area file removed with records in it");
    const std::uint64_t former_records =
        std::min<std::uint64_t>(held.size(), r.users_length / user_size * supplementary_size);
    if (name == "MWORK\\USERS.SUP" &&
        !all_zero(ConstBytes(held).first(static_cast<std::size_t>(former_records))))
      fuzzing::finding("USERS.SUP removed while it held records of users there before");
  }
  if (after.contains(MemoryHost::key_of(journal_path)))
    fuzzing::finding("the journal of an undone run is left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto split = fuzzing::split_files(data, size);
  std::vector<std::optional<Content>> in(pieces);
  for (std::size_t i = 0; i < pieces && i < split.size(); ++i)
    in[i] = Content(split[i].begin(), split[i].end());

  MemoryHost host;
  for (std::size_t i = 0; i < tree_files.size(); ++i) {
    const auto piece = static_cast<Piece>(conferences + i);
    if (in[piece]) host.put(calvex_dir + tree_files[i], *in[piece]);
  }
  const std::size_t supplementary_size =
      bytes_of(in, conferences).size() / calvex::conference_record_size *
          calvex::conference_entry_size +
      bytes_of(in, file_areas).size() / calvex::file_area_record_size *
          calvex::file_area_entry_size;
  Control c(in[control] ? ConstBytes(*in[control]) : ConstBytes{});
  const std::uint8_t state = c.u8();
  const calvex::JournalRecord record = journal_for(c, in, supplementary_size);
  host.put(journal_path,
           calvex::encode_journal(record, (state & 1) ? calvex::JournalState::complete
                                                      : calvex::JournalState::running));
  // What undo reads back is what it goes by.
  const Result<calvex::JournalContent> read_back = calvex::decode_journal(*host.find(journal_path));
  if (!read_back) fuzzing::finding("a journal written could not be read back");
  const calvex::JournalRecord& journal = read_back.value().record;

  const Image before = host.current_image();
  calvex::UndoReached reached;
  const Result<calvex::UndoOutcome> undone =
      calvex::undo_conversion(host, calvex_dir, calvex::RetryPolicy{1, 0}, reached);
  const Image after = host.current_image();
  if (!undone) {
    if (after != before) fuzzing::finding("a refused undo changed the tree");
  } else {
    check_undone(before, after, journal, supplementary_size);
  }
  if (host.open_handles() != 0) fuzzing::finding("a Calvex file was left open");
  return 0;
}
