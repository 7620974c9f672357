#include "wildcat/users.h"

#include <algorithm>

#include "util/name_key.h"
#include "wildcat/read.h"

namespace keldramo::wildcat {

namespace {

// Reads come in blocks of about this many bytes: enough that both passes
// over the largest file cost well under one read per hundred records,
// little enough to add nothing worth measuring to the run's memory.
constexpr std::size_t block_size = 256 * 1024;

}  // namespace

bool is_free_slot(ConstBytes record) {
  return get_u32(record, user::slot_marker) == user::free_slot_marker;
}

UserFile::UserFile(Host& host, Handle handle, std::string path, std::size_t record_size)
    : host_(host), handle_(handle), path_(std::move(path)), record_size_(record_size) {}

UserFile::~UserFile() { host_.close(handle_); }

Result<std::unique_ptr<UserFile>> UserFile::open(Host& host, const std::string& wildcat_dir,
                                                 std::size_t record_size) {
  const OpenResult opened = host.open(wildcat_dir + files::users, OpenKind::read_only);
  if (opened.handle == no_handle)
    return refused_to_read(
        Failure{FailureKind::wildcat_open, "ALLUSERS.DAT", opened.host_path, opened.error});
  std::unique_ptr<UserFile> file(new UserFile(host, opened.handle, opened.host_path, record_size));
  const auto failed = [&](FailureKind kind, int error) {
    return Failure{kind, "ALLUSERS.DAT", file->path_, error};
  };
  const std::int64_t length = host.file_length(opened.handle);
  if (length < 0) return failed(FailureKind::wildcat_read, static_cast<int>(-length));
  file->record_count_ = static_cast<long>(length / static_cast<std::int64_t>(record_size));
  file->trailing_bytes_ = length % static_cast<std::int64_t>(record_size);
  // Bytes, but not one whole record: not a user file that converts nothing.
  if (length > 0 && file->record_count_ == 0) return failed(FailureKind::wildcat_damaged, 0);
  // Records that fit the block are read many at a time; a record larger
  // than the block is read only as far as its fixed part.
  // A small file gets a block of its own size.
  file->per_block_ = std::clamp<long>(static_cast<long>(block_size / record_size), 1,
                                      std::max<long>(1, file->record_count_));
  file->span_ = file->per_block_ > 1 ? record_size : user::fixed_size;
  std::optional<Block> block =
      Block::allocate(host, static_cast<std::size_t>(file->per_block_) * file->span_);
  if (!block) return failed(FailureKind::wildcat_memory, 0);
  file->block_ = std::move(*block);
  return file;
}

Status UserFile::fill(long index) {
  first_ = index;
  const long records = std::min(per_block_, record_count_ - index);
  const std::size_t wanted =
      per_block_ > 1 ? static_cast<std::size_t>(records) * record_size_ : user::fixed_size;
  const IoResult got = read_waiting(host_, handle_, {block_.data(), wanted},
                                    static_cast<std::uint64_t>(index) * record_size_);
  // A file cut short or failing part-way still yields the records whose
  // fixed part arrived whole, exactly as reading them one by one would.
  held_ = 0;
  while (held_ < records && static_cast<std::size_t>(held_) * span_ + user::fixed_size <= got.bytes)
    ++held_;
  if (held_ == 0) return Failure{FailureKind::wildcat_read, "ALLUSERS.DAT", path_, got.error};
  // The checksum is taken on the first pass that reads every record in
  // order; later passes cost no checksum again. A pass that began but did
  // not get through starts it afresh.
  if (crc_end_ == record_count_) return {};
  if (index == 0) {
    crc_ = 0;
    crc_end_ = 0;
  }
  if (index == crc_end_) {
    crc_ = crc32_update(crc_, {block_.data(), static_cast<std::size_t>(held_) * span_});
    crc_end_ += held_;
  }
  return {};
}

std::optional<std::uint32_t> UserFile::checksum() const {
  if (crc_end_ != record_count_) return std::nullopt;
  return crc_;
}

Result<ConstBytes> UserFile::read(long index) {
  if (index < first_ || index >= first_ + held_) KELDRAMO_TRY(fill(index));
  return ConstBytes{block_.data() + static_cast<std::size_t>(index - first_) * span_,
                    user::fixed_size};
}

Result<long> UserFile::count_live() {
  long live = 0;
  for (long index = 0; index < record_count_; ++index) {
    const Result<ConstBytes> record = read(index);
    if (!record) return record.failure();
    if (!is_free_slot(record.value())) ++live;
  }
  return live;
}

void JudgedRecords::note_live(long index, ConstBytes record) {
  live_.push_back({static_cast<std::uint32_t>(index), crc32_update(0, record)});
}

bool JudgedRecords::same(long index, ConstBytes record) {
  const bool judged_live =
      next_ < live_.size() && live_[next_].index == static_cast<std::uint32_t>(index);
  if (is_free_slot(record)) return !judged_live;
  if (!judged_live || live_[next_].crc != crc32_update(0, record)) return false;
  ++next_;
  return true;
}

}  // namespace keldramo::wildcat
