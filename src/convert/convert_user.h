// One live WildCat user becomes one 256-byte Calvex user record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calvex/layout.h"
#include "convert/decisions.h"
#include "util/bytes.h"
#include "wildcat/config.h"

namespace keldramo {

// A Calvex user record, as the run fills it for each user in turn.
using UserRecord = std::array<std::byte, calvex::user::record_size>;

// The name as convert_user writes it: capitalised word by word and cut to
// its field, held in place (the first pass makes one for every user).
class ConvertedName {
 public:
  explicit ConvertedName(ConstBytes wildcat_record);
  std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  // The name's field less its NUL.
  std::array<char, calvex::user::name_room - 1> bytes_;
  std::size_t size_ = 0;
};

// Fills the whole of `record` from the fixed part of a WildCat user
// record, every byte outside its fields zero, and after a text its NUL and
// zeros to the end of the field. Texts too long for their field are cut to
// it; nothing is written outside a field.
void convert_user(ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
                  std::int32_t base_day, Bytes record);

// Adds to `decisions`, in the order convert_user makes them, what it
// decides for the record where the record does not go in as it stands:
// each text cut to its field, a seconds value taken as the time of day it
// names, a level name the table does not hold. Fills no record, so the run
// can learn them in the pass that makes only the names.
void note_decisions(ConstBytes wildcat_record, const wildcat::SecurityLevelTable& levels,
                    UserDecisions& decisions);

}  // namespace keldramo
