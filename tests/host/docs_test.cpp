// docs_test.cpp - the documentation against the tool: every key of every
// --json output as docs/json.md lists it, and the examples of the README and
// docs/analyses.md whose output is shown in part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace pairgibbs::host {
namespace {

using json = nlohmann::ordered_json;

// One table of docs/json.md: the keys of its first column in row order, and
// each key's whole row (where a key's nested names are given in words).
struct doc_table {
  std::vector<std::string> keys;
  std::map<std::string, std::string> rows;
};

// Tables by output and by path: "." for the top level, "a.b" for a nested
// object, "a[]" for the objects of an array, "a.*" for every object in a.
using doc_paths = std::map<std::string, std::vector<doc_table>>;
using doc_outputs = std::map<std::string, doc_paths>;

// The names in backticks in a cell; std::regex is avoided, since GCC 12
// warns inside it (maybe-uninitialized) under the sanitizers' -Werror.
std::vector<std::string> backticked(const std::string &cell) {
  const auto is_name = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  std::vector<std::string> out;
  for (auto open = cell.find('`'); open != std::string::npos;) {
    const auto close = cell.find('`', open + 1);
    if (close == std::string::npos) break;
    const std::string name = cell.substr(open + 1, close - open - 1);
    if (!name.empty() && std::all_of(name.begin(), name.end(), is_name))
      out.push_back(name);
    open = cell.find('`', close + 1);
  }
  return out;
}

// Each table of docs/json.md follows a line "<!-- keys OUT:PATH ... -->"
// naming the outputs and paths it documents.
doc_outputs read_json_doc() {
  std::istringstream in(test::slurp(PAIRGIBBS_JSON_DOC));
  const std::string open = "<!-- keys ", close = " -->";
  doc_outputs docs;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < open.size() + close.size() ||
        line.compare(0, open.size(), open) != 0 ||
        line.compare(line.size() - close.size(), close.size(), close) != 0)
      continue;
    // Taken before `line` is reused for the table's rows.
    const std::string specs_text =
        line.substr(open.size(), line.size() - open.size() - close.size());
    doc_table table;
    int row = 0;
    while (std::getline(in, line) && line.rfind('|', 0) == 0) {
      if (row++ < 2) continue;  // the header and its rule
      const auto end = line.find('|', 1);
      for (const std::string &k : backticked(line.substr(1, end - 1))) {
        table.keys.push_back(k);
        table.rows[k] = line;
      }
    }
    std::istringstream specs(specs_text);
    for (std::string spec; specs >> spec;) {
      const auto colon = spec.find(':');
      docs[spec.substr(0, colon)][spec.substr(colon + 1)].push_back(table);
    }
  }
  return docs;
}

// Every object of the output by its path, the objects of an array under
// "name[]".
void objects_by_path(const json &node, const std::string &path,
                     std::map<std::string, std::vector<const json *>> &out) {
  const auto child = [&](const std::string &k) {
    return path == "." ? k : path + "." + k;
  };
  if (node.is_object()) {
    out[path].push_back(&node);
    for (const auto &[k, v] : node.items()) objects_by_path(v, child(k), out);
  } else if (node.is_array()) {
    for (const json &e : node) objects_by_path(e, path + "[]", out);
  }
}

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// The differences between what an output writes (`j`) and what the doc
// says of it, one line each (once, however many objects of an array show
// it); empty when they agree.
std::string compare_with_doc(const json &j, const doc_paths &doc) {
  std::map<std::string, std::vector<const json *>> real;
  objects_by_path(j, ".", real);
  std::set<std::string> lines;
  std::ostringstream out;
  const auto flush = [&] {
    if (!out.str().empty()) lines.insert(out.str());
    out.str("");
  };
  std::set<std::string> used;
  for (const auto &[path, objects] : real) {
    const auto dot = path.rfind('.');
    const std::string parent =
        dot == std::string::npos ? "." : path.substr(0, dot);
    const std::string name =
        path.substr(dot == std::string::npos ? 0 : dot + 1);
    // An object of objects documented as "path.*": its objects are checked.
    if (!doc.count(path) && doc.count((path == "." ? "" : path) + ".*"))
      continue;
    std::string spec = path;
    if (!doc.count(spec) && doc.count(parent + ".*")) {
      spec = parent + ".*";
      // Without a table of the parent's own keys, its row names them.
      if (!doc.count(parent)) {
        const std::string grand = parent.find('.') == std::string::npos
                                      ? "."
                                      : parent.substr(0, parent.rfind('.'));
        const std::string key = parent.substr(parent.rfind('.') + 1);
        bool named = false;
        if (doc.count(grand))
          for (const doc_table &t : doc.at(grand))
            if (t.rows.count(key) &&
                t.rows.at(key).find("`" + name + "`") != std::string::npos)
              named = true;
        if (!named)
          out << path << ": the row of `" << key << "` does not name `" << name
              << "`\n";
      }
    }
    if (!doc.count(spec)) {
      out << path << ": an object the doc has no table of\n";
      continue;
    }
    used.insert(spec);
    std::set<std::string> listed;
    for (const doc_table &t : doc.at(spec))
      listed.insert(t.keys.begin(), t.keys.end());
    for (const json *o : objects) {
      std::vector<std::string> keys;
      for (const auto &item : o->items()) keys.push_back(item.key());
      const std::set<std::string> written(keys.begin(), keys.end());
      for (const std::string &k : keys)
        if (!listed.count(k)) out << path << ": `" << k << "` is not listed\n";
      for (const std::string &k : listed)
        if (!written.count(k))
          out << path << ": `" << k << "` is listed but not written\n";
      // Each table's keys in the order the tool writes them.
      for (const doc_table &t : doc.at(spec)) {
        std::vector<std::string> order;
        for (const std::string &k : keys)
          if (std::find(t.keys.begin(), t.keys.end(), k) != t.keys.end() &&
              std::find(order.begin(), order.end(), k) == order.end())
            order.push_back(k);
        std::vector<std::string> doc_order;
        for (const std::string &k : t.keys)
          if (written.count(k) && std::find(doc_order.begin(), doc_order.end(),
                                            k) == doc_order.end())
            doc_order.push_back(k);
        if (order != doc_order)
          out << path << ": the doc lists " << joined(doc_order)
              << " but the tool writes " << joined(order) << "\n";
      }
      flush();
    }
    flush();
  }
  for (const auto &[spec, tables] : doc)
    if (!used.count(spec))
      out << spec << ": documented, but not in the output\n";
  flush();
  std::string all;
  for (const std::string &l : lines) all += l;
  return all;
}

struct json_case {
  const char *output;  // the name docs/json.md gives it
  const char *args;    // the tool's arguments, in a directory with the data
};

void PrintTo(const json_case &c, std::ostream *os) { *os << c.output; }

const char *const known = " --sens 0.95,0.92 --spec 0.98,0.97";
const char *const unknown = " --sens 0.9,0.9 --spec 0.95,0.95";

// Each --json output with every optional part present (accuracies all
// free, all priors, a factor, profile intervals, a level to reach).
const json_case json_cases[] = {
    {"exact", "estimate s.csv --json"},
    // A poor assay for trait 1, whose likelihood has a second maximum.
    {"accuracy", "estimate m.csv --json --estimate-accuracy all"},
    {"gibbs", "estimate s.csv --json --method gibbs --seed 1"},
    {"bayes",
     "estimate s.csv --json --method bayes --sens-prior 95,5:90,10 "
     "--spec-prior 98,2:97,3 --sweeps 300 --burn 100 --seed 1"},
    {"demo", "demo --json -n 1000"},
    {"regress",
     "regress c.csv --json --covariates x1,x2 --factor x2 --profile"},
    {"regress_accuracy",
     "regress c.csv --json --covariates x1,x2 --factor x2 --profile "
     "--estimate-accuracy all"},
    {"clustered",
     "regress k.csv --json --covariates x1,x2 --factor x2 --cluster cluster "
     "--check-nagq --nagq 5"},
    {"design",
     "design --json --cellp 0.9,0.05,0.035,0.015 --pool-size 1:10 "
     "--min-sensitivity 0.88"},
    {"exact_by_stage", "estimate s.csv --json --sens pool=0.9,0.88"},
    {"design_by_stage",
     "design --json --cellp 0.9,0.05,0.035,0.015 --pool-size 1:10 "
     "--min-sensitivity 0.88 --dilution d.csv"},
    {"design_protocols",
     "design --json --protocol all --max-size 6 --cellp "
     "0.9,0.05,0.035,0.015 --min-sensitivity 0.8 --sens pool=0.9,0.88"},
    // fit.json: the regress case's fit, written first.
    {"design_risk",
     "design --json --from-regression fit.json --individuals c.csv "
     "--max-size 12 --sens pool=0.9,0.88"},
};

class JsonDoc : public test::scratch_test,
                public ::testing::WithParamInterface<json_case> {
 protected:
  test::tool_result run(const std::string &args) {
    return test::run_tool(dir, PAIRGIBBS_TOOL, "-q " + args, "");
  }
};

TEST_P(JsonDoc, EveryKeyIsListedInOrderAndEveryListedKeyIsWritten) {
  const json_case &c = GetParam();
  const doc_outputs docs = read_json_doc();
  ASSERT_TRUE(docs.count(c.output))
      << "docs/json.md has no table marked for " << c.output;
  ASSERT_EQ(run("simulate -n 2000 --cellp 0.9,0.05,0.035,0.015 --seed 7 "
                "-o s.csv")
                .status,
            0);
  ASSERT_EQ(run("simulate -n 2000 --sens 0.5,0.92 --spec 0.4,0.97 --seed 1 "
                "-o m.csv")
                .status,
            0);
  ASSERT_EQ(run("simulate -n 2000 --standard-covariates --beta10 -2.5,0.6,0 "
                "--beta01 -3,0,0.8 --beta11 -3.5,0.4,0.5 --seed 7 -o c.csv")
                .status,
            0);
  ASSERT_EQ(run("simulate -n 2000 --standard-covariates --beta10 -2.5,0.6,0 "
                "--beta01 -3,0,0.8 --beta11 -3.5,0.4,0.5 --cluster-sizes 50 "
                "--sigma 0.8,0.6,0.3 --seed 7 -o k.csv")
                .status,
            0);
  std::ofstream(dir / "d.csv") << "size,sens1,sens2,spec1,spec2\n"
                                  "1,0.95,0.92,0.98,0.97\n"
                                  "10,0.9,0.85,0.99,0.98\n";
  if (std::string(c.output) == "design_risk") {
    ASSERT_EQ(run("regress c.csv --json --covariates x1,x2 --factor x2 -o "
                  "fit.json" +
                  std::string(known))
                  .status,
              0);
  }
  const std::string accuracies =
      std::string(c.output) == "accuracy" || std::string(c.output) == "bayes"
          ? unknown
          : known;
  const std::string args =
      std::string(c.args) + (std::string(c.output) == "demo" ? "" : accuracies);
  const test::tool_result r = run(args);
  ASSERT_EQ(r.status, 0) << args << ": " << r.err;
  const std::string differences =
      compare_with_doc(json::parse(r.out), docs.at(c.output));
  EXPECT_EQ(differences, "") << "pairgibbs " << args << " against docs/json.md";
}

std::string output_name(const ::testing::TestParamInfo<json_case> &p) {
  return p.param.output;
}

INSTANTIATE_TEST_SUITE_P(Outputs, JsonDoc, ::testing::ValuesIn(json_cases),
                         output_name);

// The doc marks tables only for outputs the test above runs.
TEST(JsonDocOutputs, EveryMarkedOutputIsRun) {
  std::set<std::string> run;
  for (const json_case &c : json_cases) run.insert(c.output);
  for (const auto &[output, paths] : read_json_doc())
    EXPECT_TRUE(run.count(output)) << output << " is marked but not run";
}

// A ```sh block's commands, joined at backslashes, and the block right
// after it: that output, in part (no output when the next block does not
// follow at once).
struct doc_example {
  std::vector<std::string> commands;
  std::vector<std::string> output;
};

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The example whose ```sh block starts at `sh` in `doc`, and where the
// search for the next one goes on.
doc_example example_at(const std::string &doc, std::size_t sh,
                       std::size_t &next) {
  const auto sh_end = doc.find("```\n", sh + 6);
  if (sh_end == std::string::npos) {
    next = std::string::npos;
    return {};
  }
  next = sh_end + 4;
  std::string commands = doc.substr(sh + 6, sh_end - sh - 6);
  for (auto b = commands.find("\\\n"); b != std::string::npos;
       b = commands.find("\\\n"))
    commands.replace(b, 2, " ");
  doc_example e{lines_of(commands), {}};
  const auto out = doc.find_first_not_of("\n", sh_end + 4);
  if (out != std::string::npos && doc.compare(out, 4, "```\n") == 0) {
    const auto out_end = doc.find("```\n", out + 4);
    if (out_end != std::string::npos) {
      e.output = lines_of(doc.substr(out + 4, out_end - out - 4));
      next = out_end + 4;
    }
  }
  return e;
}

// The ```sh block of `doc` that contains `marker`, and its output.
doc_example example_with(const std::string &doc, const std::string &marker) {
  const auto at = doc.find(marker);
  if (at == std::string::npos) return {};
  const auto sh = doc.rfind("```sh\n", at);
  if (sh == std::string::npos) return {};
  std::size_t next = 0;
  doc_example e = example_at(doc, sh, next);
  if (e.output.empty()) return {};
  return e;
}

// Every ```sh block of `doc` between `from` and the next "\n## ", in order.
std::vector<doc_example> examples_under(const std::string &doc,
                                        const std::string &from) {
  std::vector<doc_example> found;
  const auto start = doc.find(from);
  if (start == std::string::npos) return found;
  const auto end = doc.find("\n## ", start + from.size());
  for (auto sh = doc.find("```sh\n", start); sh < end;
       sh = doc.find("```sh\n", sh)) {
    std::size_t next = 0;
    found.push_back(example_at(doc, sh, next));
    if (next == std::string::npos) break;
    sh = next;
  }
  return found;
}

class DocExamples : public test::scratch_test {
 protected:
  // Runs each of `e`'s commands in dir (each must be the tool's), and
  // returns the first line shown that is not in the last command's output
  // in the order shown ("" when all are; a line "..." stands for lines
  // left out).
  std::string missing_lines(const doc_example &e) {
    test::tool_result r{};
    for (const std::string &command : e.commands) {
      if (command.rfind("pairgibbs ", 0) != 0)
        return "not the tool: " + command;
      r = test::run_tool(dir, PAIRGIBBS_TOOL, "-q " + command.substr(10), "");
      if (r.status != 0) return command + ": " + r.err;
    }
    const std::vector<std::string> printed = lines_of(r.out);
    auto from = printed.begin();
    for (const std::string &line : e.output) {
      if (line == "...") continue;  // lines left out
      const auto found = std::find(from, printed.end(), line);
      if (found == printed.end())
        return "line not in the tool's output (in order):\n" + line +
               "\nthe tool printed:\n" + r.out;
      from = found + 1;
    }
    return "";
  }
};

// The joint MLE's accuracy rows under "Accuracies not known": the lines
// shown come from the tool's table, in order.
TEST_F(DocExamples, TheJointMleRowsAreTheRealOutput) {
  const doc_example e = example_with(test::slurp(PAIRGIBBS_ANALYSES_DOC),
                                     "--estimate-accuracy all");
  ASSERT_FALSE(e.commands.empty()) << "no such example in docs/analyses.md";
  EXPECT_EQ(missing_lines(e), "");
}

// The README's worked analysis, its commands run in order in one
// directory: every output shown is the tool's, in part where it says so.
TEST_F(DocExamples, TheReadmeWorkedAnalysisIsTheRealOutput) {
  const std::vector<doc_example> steps =
      examples_under(test::slurp(PAIRGIBBS_README), "## A worked analysis");
  ASSERT_GE(steps.size(), 2u) << "README.md has no worked analysis";
  int shown = 0;
  for (const doc_example &step : steps) {
    EXPECT_EQ(missing_lines(step), "")
        << "README, worked analysis: " << step.commands.back();
    shown += step.output.empty() ? 0 : 1;
  }
  EXPECT_GE(shown, 2) << "the worked analysis shows no output";
}

}  // namespace
}  // namespace pairgibbs::host
