// What the conversion decided for a user where the WildCat record does not
// go into the Calvex one as it stands. Each such decision changes what the
// user can do after the move (log in with the name they know, reach the
// areas of their level), so the run tells the sysop about every one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
  std::string before;                 // the level name; the text's length; the seconds as stored
  std::string after;                  // "1"; the length kept; the HH:MM shown
};

// A converted user whose name an earlier user already has (letters of
// either case alike), kept by --allow-duplicates: where each stands.
struct Duplicate {
  long wildcat_record = 0;        // ALLUSERS.DAT, from 1
  long users_record = 0;          // USERS.DAT, from 1, once converted
  std::string name;               // as stored
  long first_record = 0;          // USERS.DAT, of the first user with the name
  long first_wildcat_record = 0;  // its ALLUSERS.DAT record; 0: a user there before
  std::string first_name;
};

// Where note_decisions puts what the conversion decides for one user, in
// the order convert_user makes the decisions. The caller empties it between
// users.
using UserDecisions = std::vector<Decision>;

// Every decision of a run, user by user in the order they were converted.
// A run of the largest file can decide something for every user (a
// password longer than its field is common), so the list is kept packed:
// the counts the summary needs as they come, and each user's decisions as
// a few bytes of one growing buffer rather than strings of their own; and
// a run that writes no report need not keep the list at all.
class DecisionRecord {
 public:
  enum class Listing {
    every_decision,  // for csv(): the summary's counts and the whole list
    counts_only,     // for the summary alone: memory that does not grow with the users
  };
  explicit DecisionRecord(Listing listing = Listing::every_decision) : listing_(listing) {}

  // The decisions made for the user at ALLUSERS.DAT record `wildcat_record`
  // (from 1), whose name went into USERS.DAT as `name`; `before`: by the
  // run that stopped, which a resume finishes.
  void add(long wildcat_record, std::string_view name, const UserDecisions& decisions,
           bool before = false);
  // A resume's record: the list says which run wrote each user.
  void mark_resumed() { resumed_ = true; }
  // The duplicates --allow-duplicates keeps, in the order converted: a line
  // and a row each, whatever the listing.
  void add_duplicates(std::vector<Duplicate> duplicates);
  bool empty() const { return decided_ == 0 && duplicates_.empty(); }

  // One line per kind of decision, and one per distinct level name, each
  // without a line break and holding the level name as stored; none when
  // nothing was decided.
  std::vector<std::string> summary() const;

  // The whole list as CSV (util/csv.h): a header, then one row per
  // decision. A record made with counts_only has no list to give: an
  // empty text, not even the header, so that it cannot pass for a list of
  // nothing decided.
  std::string csv() const;

 private:
  // Per level name, alike but for the case of letters: the spelling met
  // first and the users it was met for, in the order first met.
  struct Level {
    std::string spelling;
    std::size_t users = 0;
  };
  Listing listing_;
  bool resumed_ = false;
  std::vector<Level> levels_;
  std::unordered_map<std::string, std::size_t> level_of_folded_;                    // into levels_
  std::array<std::size_t, static_cast<std::size_t>(TextField::alias) + 1> cuts_{};  // by field
  std::size_t times_ = 0;
  std::size_t decided_ = 0;
  std::vector<Duplicate> duplicates_;
  // Per user with a decision: the record number, the name, whether the
  // run that stopped wrote it, the number of decisions, then each one's kind, field, before and
  // after; numbers and lengths as base-128 varints, texts as their bytes.
  std::string packed_;
};

}  // namespace keldramo
