// What a failure says of the directories the sysop gave, and what mends it:
// facts, which each program's hints turn into its own words.
#pragma once

#include <functional>
#include <string_view>

#include "host/host.h"
#include "util/failure.h"

namespace keldramo::calvex {

// Whether a file of a bare name stands in each main directory the program
// was given (`wildcat_holds` empty for a program that takes none).
struct GivenDirectories {
  std::function<bool(std::string_view name)> calvex_holds;
  std::function<bool(std::string_view name)> wildcat_holds;
};

// The directories as the program named them to the host (DOS paths ending
// in a backslash; `wildcat_dir` empty for a program that takes none), each
// looked into through the host, and only when a question is asked.
GivenDirectories given_directories(Host& host, std::string_view calvex_dir,
                                   std::string_view wildcat_dir = {});

// What was given in place of a main directory, told where the first file
// of one is not there by the files each kind of directory holds.
enum class Misplaced {
  none,                // the directories look as they should
  wildcat_for_calvex,  // a WildCat main directory to a program that takes only a Calvex one
  swapped,             // the WildCat directory in the Calvex place, the other not
  both_wildcat,        // a WildCat main directory in both places
  both_calvex,         // a Calvex main directory in both places
  work_directory,      // the Calvex MWORK directory in place of the main one
  data_directory,      // the WildCat DATA directory in place of the main one
};

// Only a failure of the first file of a main directory not there makes it
// look into a directory.
Misplaced misplaced_directory(const Failure& failure, const GivenDirectories& given);

// What mends a failure, where the failure alone tells.
enum class Remedy {
  none,
  give_calvex_main,   // the Calvex main directory given is not there, or is a file
  give_wildcat_main,  // the WildCat one likewise
  wait_for_holder,    // another program held a Calvex file through every try
  rebuild_index,      // an index is not there, or short: rebuilt from USERS.DAT
  keep_tree,          // a journal neither an undo nor a resume takes: the repair keeps the tree
};

Remedy remedy_of(const Failure& failure);

}  // namespace keldramo::calvex
