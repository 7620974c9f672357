// What the conversion decided for a user where the WildCat record does not
// go into the Calvex one as it stands. Each such decision changes what the
// user can do after the move (log in with the name they know, reach the
// areas of their level), so the run tells the sysop about every one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldramo {

// The Calvex text fields a WildCat text can be too long for, in the order
// of the record: the name (0), the phone number (31), the city (47), the
// password (78) and the alias (200).
enum class TextField { name, phone, city, password, alias };

// The word the sysop knows the field by.
const char* field_word(TextField field);

struct Decision {
  enum class Kind {
    unknown_level,  // a level name SECLEVEL.DAT does not hold: level 1
    text_cut,       // a text longer than its field, cut to the field's room
    time_of_day,    // a seconds value the date-time text cannot show
  };

  static Decision unknown_level(std::string_view name_looked_up);
  static Decision text_cut(TextField field, std::size_t length, std::size_t kept);
  static Decision time_of_day(std::int32_t seconds, std::string_view shown);

  Kind kind;
  TextField field = TextField::name;  // a text cut's
  std::string before;  // the level name; the text's length; the seconds as stored
  std::string after;   // "1"; the length kept; the HH:MM shown
};

// Where note_decisions puts what the conversion decides for one user, in
// the order convert_user makes the decisions. The caller empties it between
// users.
using UserDecisions = std::vector<Decision>;

// Every decision of a run, user by user in the order they were converted.
class DecisionRecord {
 public:
  // The decisions made for the user at ALLUSERS.DAT record `wildcat_record`
  // (from 1), whose name went into USERS.DAT as `name`.
  void add(long wildcat_record, std::string_view name, const UserDecisions& decisions);
  bool empty() const { return entries_.empty(); }

  // One line per kind of decision, and one per distinct level name, each
  // without a line break and holding the level name as stored; none when
  // nothing was decided.
  std::vector<std::string> summary() const;

  // The whole list as CSV (util/csv.h): a header, then one row per decision.
  std::string csv() const;

 private:
  struct Entry {
    long wildcat_record;
    std::string name;
    Decision decision;
  };
  std::vector<Entry> entries_;
};

}  // namespace keldramo
