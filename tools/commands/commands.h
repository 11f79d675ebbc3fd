// The zrn commands. Each has its syntax (the option table that drives both
// the parsing and its --help), which zrn parses the command's arguments
// against before it runs the command on them; a command returns the process
// exit status: 0 success, 1 unreadable or broken movie, 2 wrong command
// line. Each lives in a file of its own, named like it, and has one line in
// the command table of zrn.cpp.
#pragma once

#include "cli.h"

const cli_command_syntax& zrn_info_syntax();
int zrn_info(const cli_args& args);
const cli_command_syntax& zrn_decode_syntax();
int zrn_decode(const cli_args& args);
const cli_command_syntax& zrn_create_syntax();
int zrn_create(const cli_args& args);
const cli_command_syntax& zrn_play_syntax();
int zrn_play(const cli_args& args);
const cli_command_syntax& zrn_check_syntax();
int zrn_check(const cli_args& args);
const cli_command_syntax& zrn_extract_syntax();
int zrn_extract(const cli_args& args);
const cli_command_syntax& zrn_remux_syntax();
int zrn_remux(const cli_args& args);
const cli_command_syntax& zrn_thumbnail_syntax();
int zrn_thumbnail(const cli_args& args);
