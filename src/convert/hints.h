// Every next step the converter tells and every command it names: the hint
// after a failure, the step a refusal's message goes on with, and the lines
// of a run that point the sysop somewhere next. Each text comes as the
// terminal is to show it: the directories in it as util/shown.h says.
// Below this module, the layers hand up facts (a failure's kind, its file,
// its error; what the journal names; what the directories hold), never a
// sentence of what to do.
#pragma once

#include <string>
#include <string_view>

#include "calvex/given.h"
#include "calvex/journal.h"
#include "calvex/undo.h"
#include "convert/command_line.h"
#include "util/failure.h"

namespace keldramo {

// What a hint may name beside the failure: the command line as typed, the
// journal the run read (empty where it read none), and whether the
// terminal takes UTF-8.
struct HintFacts {
  const CommandLine& line;
  const calvex::JournalRecord& journal;
  bool utf8 = false;
};

// The hint of a failure before anything was written: what stands in place
// of a main directory where the failure suggests the directories were given
// wrongly; else the step the failure's kind tells; else what mends it.
std::string hint_before_writing(const Failure& failure, const HintFacts& facts,
                                const calvex::GivenDirectories& given);
// The hint of a failure once the tree had begun to change: the ways on.
std::string hint_after_writing_began(const Failure& failure, const HintFacts& facts);
// The hint of an undo that failed, having got as far as `reached`, given
// the Calvex directory alone.
std::string hint_after_undo(const Failure& failure, const calvex::UndoReached& reached,
                            const CommandLine& line, const calvex::GivenDirectories& given,
                            bool utf8);

// What a refusal's message goes on with, on its line, wherever the refusal
// is shown (a dry run lists it too); empty for most.
std::string continued_step(const Failure& failure, std::string_view calvex_dir, bool utf8);
// A refusal as a dry run lists it: its message and the step it goes on
// with, ending a line.
std::string refusal_text(const Failure& failure, std::string_view calvex_dir, bool utf8);
// What a run that stopped prints: the message, its step, its reason, and
// the hint on a line of its own.
std::string failure_report(const Failure& failure, std::string_view calvex_dir,
                           std::string_view hint, bool utf8);

// Where a command line the program cannot take sends the sysop.
std::string help_pointer();
// After the counts of what was decided, where no report was asked for:
// where the sysop finds who they are.
std::string who_they_are_hint();
// Where a run that stopped midway, its output lost, sends the sysop: the
// check, whose journal line names the ways on.
std::string ways_on_pointer(std::string_view calvex_dir, bool utf8);
// A run of no users after a complete one: its journal is kept, and the undo
// that still takes that one back.
std::string former_journal_kept_note(std::string_view calvex_dir, bool utf8);

}  // namespace keldramo
