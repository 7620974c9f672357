#include "calvex/index_file.h"

#include <array>
#include <cerrno>

namespace keldramo::calvex {

Status load_index_file(RecordFile file, UserIndex& index, long count, bool create, bool read_only) {
  if (create) {
    KELDRAMO_TRY(file.open());
  } else {
    bool missing = false;
    KELDRAMO_TRY(read_only ? file.open_existing_for_reading(missing) : file.open_existing(missing));
    // Fewer entries than users, as an index created empty would give.
    if (missing) return file.failure(FailureKind::read, ENOENT);
  }
  const SharedAccess& access = file.access();
  file.stream().position = 0;
  const Moved read = access.locked_read(index.data(), index_entry::size,
                                        static_cast<std::size_t>(count), file.stream());
  if (read.items != static_cast<std::size_t>(count)) {
    Failure failure = file.failure(FailureKind::read, read.error);
    if (read.error == 0) failure.reason = "fewer entries than USERS.DAT has users";
    return failure;
  }
  return {};
}

Status save_index_file(const RecordFile& index_file, ConstBytes entries) {
  // The whole index is one record of its own length, written under one lock.
  RecordFile file = index_file.with_record_size(entries.size());
  KELDRAMO_TRY(file.open());
  Host& host = file.access().host();
  // Room first: a full disk shows up here, while the old index is whole.
  if (const int error = host.reserve(file.stream().handle(), entries.size()); error != 0)
    return file.failure(FailureKind::write, error);
  const std::array<RecordPart, 1> parts{
      {{entries.data(), index_entry::size, entries.size() / index_entry::size}}};
  KELDRAMO_TRY(file.write(1, parts));
  // A failed pass may have reopened the file: its handle is looked up anew.
  if (const int error = host.sync(file.stream().handle()); error != 0)
    return file.failure(FailureKind::write, error);
  if (const int error = host.set_length(file.stream().handle(), entries.size()); error != 0)
    return file.failure(FailureKind::write, error);
  // The cut too must outlast a power cut: a longer index left behind would
  // name records that are not there.
  if (const int error = host.sync(file.stream().handle()); error != 0)
    return file.failure(FailureKind::write, error);
  if (const int error = file.close(); error != 0) return file.failure(FailureKind::write, error);
  return {};
}

}  // namespace keldramo::calvex
