// Every next step keldramo-check tells and every command it names: the
// hint after a failure, the repair its report points to, and the ways on
// its journal line gives. Each text comes as the terminal is to show it:
// the directories in it as util/shown.h says. Below this module, the layers
// hand up facts (a failure's kind, its file, its error; what the journal
// says; what the directory holds), never a sentence of what to do.
#pragma once

#include <string>
#include <string_view>

#include "calvex/given.h"
#include "check/findings.h"
#include "util/failure.h"

namespace keldramo::check {

// The hint of a failure: what stands in place of the Calvex main directory
// where the failure suggests another was given, else what mends it; empty
// where the failure tells none. `directory` as typed.
std::string hint_after(const Failure& failure, const calvex::GivenDirectories& given,
                       std::string_view directory, bool utf8);

// The command that repairs the tree of `directory`, as a shell takes it
// back.
std::string repair_command(std::string_view directory, bool utf8);

// What mends names used twice, which no repair chooses between: the
// sysop's own edit, or the undo of the conversion that made them.
std::string duplicates_step(std::string_view directory, bool utf8);

// Where a command line the program cannot take sends the sysop.
std::string help_pointer();

// What the journal's line says after "KELDRAMO.JNL: ", its ways on
// included; empty where the journal has nothing to say.
std::string journal_text(const JournalNote& note, std::string_view directory, bool utf8);

}  // namespace keldramo::check
