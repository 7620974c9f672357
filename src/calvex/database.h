// An open Calvex user database: everything the conversion learns of the
// tree at start-up, the two files it appends to, and the two indexes it
// rebuilds. Closing it (destroying the object) closes every file and frees
// every block, whatever happened before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "calvex/index.h"
#include "calvex/record_file.h"
#include "calvex/tree.h"
#include "host/block.h"
#include "host/host.h"
#include "util/bytes.h"
#include "util/failure.h"

namespace keldramo::calvex {

struct OpenOptions {
  RetryPolicy retry;
};

class Database {
 public:
  // Reads SYSDAT1.DAT, counts conferences, file areas and users (creating
  // MCONF.DAT, FAREA.DAT, USERS.DAT and USERS.SUP empty where missing),
  // loads the indexes of the users there, and leaves USERS.DAT and USERS.SUP
  // open.
  static Result<std::unique_ptr<Database>> open(Host& host, std::string_view typed_directory,
                                                const OpenOptions& options = {});
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const Tree& tree() const { return tree_; }
  const SystemData& system_data() const { return system_data_; }
  bool alias_index_enabled() const { return system_data_.alias_index_enabled() != 0; }
  // Fixed at start-up. The counts are wider than the 16 bits of the files'
  // own tools, so that an oversized file is seen and refused, never wrapped.
  long conference_count() const { return conference_count_; }
  long file_area_count() const { return file_area_count_; }
  long existing_user_count() const { return existing_user_count_; }
  std::size_t supplementary_record_size() const { return supplementary_record_size_; }
  // Users this run has written so far.
  long users_written() const { return users_written_; }

  // Refuses, before any user is written, a run whose new USERS.DAT and
  // USERS.SUP records and rewritten indexes do not fit the free space of the
  // MWORK file system. Where the host cannot tell its free space the run
  // goes on: every write is safe against a full disk anyway.
  Status check_free_space(long new_users);

  // Makes room in both indexes for `total` entries at once, so the run's
  // growth costs one allocation instead of one a user.
  Status reserve_index_entries(long total);

  // The users of USERS.DAT are counted once, at start-up, and the converted
  // users go after them. A running node that adds a user later puts it
  // where the next converted user would go; writing on would overwrite it
  // and the index save would drop it. So before each user record is written
  // (under that record's lock) and before the indexes are saved, USERS.DAT
  // must hold no whole record beyond those counted at start-up and those
  // written since; otherwise the run fails with users_added.
  Status write_user_record(long n, ConstBytes user_record);
  // The all-zero supplementary record of user n.
  Status write_supplementary_record(long n);
  // Grows both indexes to n entries and sets entry n of each for the user
  // just written.
  Status append_index_entries(long n, ConstBytes user_record);
  Status check_no_users_added();

  // Entries in use: the existing users and those written.
  long index_entry_count() const { return existing_user_count_ + users_written_; }
  void sort_users_index();
  void sort_alias_index();
  Status save_users_index();
  Status save_alias_index();

 private:
  Database(Host& host, std::string_view typed_directory, const OpenOptions& options);
  Status start_up();
  Status load_user_indexes();
  bool no_users_added(Stream& stream) const;

  Tree tree_;
  SystemData system_data_;
  long conference_count_ = 0;
  long file_area_count_ = 0;
  long existing_user_count_ = 0;
  std::size_t supplementary_record_size_ = 0;
  Block conference_part_;  // 10 bytes a conference, all zero
  Block file_area_part_;   // 2 bytes a file area, all zero
  long users_written_ = 0;
  RecordFile user_file_;
  RecordFile supplementary_file_;
  UserIndex users_index_;
  UserIndex alias_index_;
};

}  // namespace keldramo::calvex
