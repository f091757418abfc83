// parse_errors.cpp - CLI11's parse errors in the tool's own words.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace pairgibbs::tool {

namespace {

// The option called `name` ("--sens", "-o", "input") of the command or of
// a subcommand; null when there is none.
const CLI::Option *find_option(const CLI::App &app, const std::string &name) {
  for (const CLI::Option *o : app.get_options())
    if (o->check_name(name)) return o;
  for (const CLI::App *sub : app.get_subcommands({}))
    if (const CLI::Option *o = find_option(*sub, name)) return o;
  return nullptr;
}

// "pairgibbs posterior": the command line up to the subcommand given.
std::string command_of(const CLI::App &app) {
  std::string command = "pairgibbs";
  for (const CLI::App *sub : app.get_subcommands())
    command += " " + sub->get_name();
  return command;
}

// The text after the first ": " in what, or "" when there is none.
std::string after_colon(const std::string &what) {
  const auto at = what.find(": ");
  return at == std::string::npos ? "" : what.substr(at + 2);
}

std::string before_colon(const std::string &what) {
  return what.substr(0, what.find(':'));
}

std::string required(const CLI::App &app, const std::string &what) {
  if (what.rfind("A subcommand", 0) == 0) {
    std::string names;
    for (const CLI::App *sub : app.get_subcommands({}))
      names += (names.empty() ? "" : ", ") + sub->get_name();
    return "a subcommand is required: " + names;
  }
  const std::string name = what.substr(0, what.find(' '));
  const CLI::Option *o = find_option(app, name);
  if (!o) return what;
  if (o->get_positional())
    return fmt::format("the {} is missing: {}", name, o->get_description());
  return fmt::format("{} is required ({})", name, o->get_type_name());
}

std::string value_count(const CLI::App &app, const std::string &what) {
  const std::string name = before_colon(what);
  const CLI::Option *o = find_option(app, name);
  if (!o) return what;
  const int n = o->get_items_expected_max();
  if (n <= 1)
    return fmt::format("{} needs a value ({})", name, o->get_type_name());
  return fmt::format("{} takes {} values, {}: comma-separated or one per word",
                     name, n, o->get_type_name());
}

std::string extras(const std::string &what) {
  const std::string args = after_colon(what);
  if (!args.empty() && args[0] == '-') return "unknown option " + args;
  return "unexpected argument " + args;
}

std::string conversion(const std::string &what) {
  // "Could not convert: --x = v", "--x: Should be true/false or a number",
  // "--x: too many inputs for a flag".
  const std::string converting = "Could not convert: ";
  if (what.rfind(converting, 0) == 0) {
    const std::string rest = what.substr(converting.size());
    const auto eq = rest.find(" = ");
    if (eq != std::string::npos)
      return fmt::format("{} cannot take \"{}\"", rest.substr(0, eq),
                         rest.substr(eq + 3));
  }
  if (what.find("true/false") != std::string::npos ||
      what.find("for a flag") != std::string::npos)
    return fmt::format("{} is a flag and takes no value", before_colon(what));
  return what;
}

// The option of `app` (or of its parent, whose options the subcommands
// take too) that `arg` names: "--sweeps", "--sweeps=5", "-o"; null for a
// value, a flag or anything else.
const CLI::Option *valued_option(const CLI::App &app, const std::string &arg) {
  if (arg.size() < 2 || arg[0] != '-') return nullptr;
  const std::string name = arg.substr(0, arg.find('='));
  for (const CLI::App *a = &app; a; a = a->get_parent())
    for (const CLI::Option *o : a->get_options())
      if (!o->get_positional() && o->get_type_size() != 0 &&
          o->check_name(name))
        return o;
  return nullptr;
}

}  // namespace

std::optional<std::string> repeated_option(const CLI::App &app, int argc,
                                           char **argv) {
  const CLI::App *cmd = &app;
  std::vector<const CLI::Option *> seen;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--") break;  // what follows are values
    if (cmd == &app)
      for (const CLI::App *sub : app.get_subcommands({}))
        if (sub->check_name(arg)) cmd = sub;
    const CLI::Option *o = valued_option(*cmd, arg);
    // An option that takes every value given (--sens STAGE=T1,T2, once per
    // stage) checks its own repeats.
    if (!o || o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll)
      continue;
    if (std::find(seen.begin(), seen.end(), o) != seen.end()) {
      std::string command = "pairgibbs";
      if (cmd != &app) command += " " + cmd->get_name();
      return fmt::format(
          "{} is given twice; give each option once; see {} --help",
          long_name(o->get_name(false, true)), command);
    }
    seen.push_back(o);
  }
  return std::nullopt;
}

std::string parse_error_message(const CLI::App &app, const CLI::ParseError &e) {
  const std::string what = e.what();
  std::string words = what;
  if (dynamic_cast<const CLI::RequiredError *>(&e))
    words = required(app, what);
  else if (dynamic_cast<const CLI::ArgumentMismatch *>(&e))
    words = value_count(app, what);
  else if (dynamic_cast<const CLI::ExtrasError *>(&e))
    words = extras(what);
  else if (dynamic_cast<const CLI::ConversionError *>(&e))
    words = conversion(what);
  return fmt::format("{}; see {} --help", words, command_of(app));
}

}  // namespace pairgibbs::tool
