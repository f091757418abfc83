// The tool's --help laid out for an 80-column terminal and for help2man:
// CLI11 prints each description on one line however long it is, so the
// options' descriptions, the subcommands' and the footers are wrapped here.
#include <sstream>
#include <string>

#include "commands.h"

namespace pairgibbs::tool {
namespace {

constexpr std::size_t help_width = 80;
constexpr std::size_t name_column = 30;  // where the descriptions start

// `text` filled into lines of at most `width` columns, the first starting
// at column `first` (text already on the line), the others indented by
// `indent`. Each line of `text` is a paragraph of its own; a word longer
// than the line stands alone rather than being cut.
std::string wrap(const std::string &text, std::size_t first,
                 std::size_t indent) {
  std::string out;
  std::istringstream paragraphs(text);
  std::size_t column = first;
  bool start = true;
  for (std::string paragraph; std::getline(paragraphs, paragraph);) {
    if (!start) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    }
    start = false;
    std::istringstream words(paragraph);
    bool line_empty = true;
    for (std::string word; words >> word;) {
      if (!line_empty && column + 1 + word.size() > help_width) {
        out += '\n';
        out.append(indent, ' ');
        column = indent;
        line_empty = true;
      }
      if (!line_empty) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      line_empty = false;
    }
  }
  return out;
}

// One entry of an options or subcommands list: the name in the left
// column, the description beside it (or under it, when the name reaches
// the column).
std::string entry(const std::string &name, const std::string &description) {
  std::string out = "  " + name;
  if (!description.empty()) {
    if (out.size() + 1 > name_column) {
      out += '\n';
      out.append(name_column, ' ');
    } else {
      out.append(name_column - out.size(), ' ');
    }
    out += wrap(description, name_column, name_column);
  }
  return out + '\n';
}

class help_formatter : public CLI::Formatter {
 public:
  help_formatter() { column_width(name_column); }

  std::string make_option(const CLI::Option *opt,
                          bool is_positional) const override {
    return entry(make_option_name(opt, is_positional) + make_option_opts(opt),
                 make_option_desc(opt));
  }

  std::string make_subcommand(const CLI::App *sub) const override {
    return entry(sub->get_display_name(true), sub->get_description());
  }

  std::string make_description(const CLI::App *app) const override {
    const std::string d = CLI::Formatter::make_description(app);
    return d.empty() ? d : wrap(d, 0, 0) + '\n';
  }

  // Paragraphs separated by a blank line.
  std::string make_footer(const CLI::App *app) const override {
    const std::string footer = app->get_footer();
    if (footer.empty()) return footer;
    std::string out;
    std::istringstream paragraphs(footer);
    for (std::string p; std::getline(paragraphs, p);)
      if (p.find_first_not_of(' ') != std::string::npos)
        out += (out.empty() ? "" : "\n") + wrap(p, 0, 0) + '\n';
    return out;
  }
};

}  // namespace

void use_help_format(CLI::App &app) {
  app.formatter(std::make_shared<help_formatter>());
}

}  // namespace pairgibbs::tool
