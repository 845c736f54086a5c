/*
 * Flattens the CLI11 command tree into a list of places and renders that list as a completion
 * script for bash or PowerShell. PrintCompletion drives it: Places gathers the words that may
 * follow each command path, then BashScript or PowerShellScript embeds them in the text as a
 * lookup table. At completion time the script follows the typed words through that table and
 * offers the words of the path it reached. It never calls the program again, so it must be
 * generated anew when the commands change. The root's path is the empty string throughout.
 */
#include "completion.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace host {

namespace {

// One place in the command tree: its path after the program's name ("ptz move"), and the words
// that may follow there (its options, its subcommands and the options that go with every command).
struct Place {
  std::string path;
  std::vector<std::string> words;
};

// The options a user can type: hidden ones (an empty group) and positional arguments are left out.
std::vector<std::string> OptionWords(const CLI::App& app) {
  std::vector<std::string> words;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty()) continue;
    // Positional arguments have neither long nor short names, so both loops pass over them.
    for (const std::string& name : option->get_lnames()) words.push_back("--" + name);
    for (const std::string& name : option->get_snames()) words.push_back("-" + name);
  }
  return words;
}

// The filter that accepts everything is needed: called without one, CLI11 returns only the
// subcommands parsed on the current command line.
std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// Depth first, parent before children: a tree with `ptz` holding `move` gives the paths "", "ptz"
// and "ptz move".
void Collect(const CLI::App& app, const std::string& path, const std::vector<std::string>& everywhere,
             std::vector<Place>* places) {
  Place place{path, OptionWords(app)};
  // The root has these words from OptionWords already; adding them there too would list them
  // twice.
  if (!path.empty()) place.words.insert(place.words.end(), everywhere.begin(), everywhere.end());
  for (const CLI::App* sub : Subcommands(app)) place.words.push_back(sub->get_name());
  places->push_back(place);
  for (const CLI::App* sub : Subcommands(app))
    Collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), everywhere, places);
}

// The program's own options go with every command, except the help and the version, which each
// command has or lacks itself.
std::vector<Place> Places(const CLI::App& app) {
  std::vector<std::string> everywhere = OptionWords(app);
  everywhere.erase(std::remove_if(everywhere.begin(), everywhere.end(),
                                  [](const std::string& word) { return word == "--help" || word == "-h" || word == "--version"; }),
                   everywhere.end());
  std::vector<Place> places;
  Collect(app, "", everywhere, &places);
  return places;
}

std::string Joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

std::string BashScript(const std::vector<Place>& places) {
  std::string paths;
  std::string cases;
  for (const Place& place : places) {
    // Bash paths carry a leading space because the script grows them as "$path $word" from an
    // empty path: `ptz` gives " ptz", then `move` gives " ptz move". The root is left out here, as
    // no typed word leads to it, but it has its own case below.
    if (!place.path.empty()) paths += (paths.empty() ? "" : "|") + std::string("\" ") + place.path + "\"";
    cases += "    \"" + (place.path.empty() ? "" : " " + place.path) + "\") words=\"" + Joined(place.words, " ") +
             "\" ;;\n";
  }
  // The slice reads the words between the program's name and the one being typed: with COMP_CWORD
  // at 3 it takes words 1 and 2. A word that extends no known path, such as an option or its
  // value, leaves the path unchanged.
  return "# bash completion for nvr-host: eval \"$(nvr-host completion bash)\"\n"
         "_nvr_host() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} path=\"\" word words=\"\"\n"
         "  for word in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
         "    case \"$path $word\" in\n"
         "      " + paths + ") path=\"$path $word\" ;;\n"
         "    esac\n"
         "  done\n"
         "  case \"$path\" in\n" + cases +
         "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -o default -F _nvr_host nvr-host\n";
}

// Trim drops the space that joining to an empty path leaves, so the table's keys need no leading
// space as the bash patterns do.
std::string PowerShellScript(const std::vector<Place>& places) {
  std::string table;
  for (const Place& place : places)
    table += "    '" + place.path + "' = @('" + Joined(place.words, "', '") + "')\n";
  return "# PowerShell completion for nvr-host: nvr-host completion powershell | Out-String | Invoke-Expression\n"
         "Register-ArgumentCompleter -Native -CommandName nvr-host, nvr-host.exe -ScriptBlock {\n"
         "  param($wordToComplete, $commandAst, $cursorPosition)\n"
         "  $table = @{\n" + table +
         "  }\n"
         "  $path = ''\n"
         "  foreach ($element in $commandAst.CommandElements | Select-Object -Skip 1) {\n"
         "    $word = $element.ToString()\n"
         "    if ($element.Extent.StartOffset -ge $cursorPosition) { break }\n"
         "    $next = ($path + ' ' + $word).Trim()\n"
         "    if ($table.ContainsKey($next)) { $path = $next }\n"
         "  }\n"
         "  $table[$path] | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
         "    [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
         "  }\n"
         "}\n";
}

}  // namespace

// CLI11 keeps a reference to `options.shell` and fills it while parsing, so `options` must outlive
// the parse.
CLI::App* AddCompletionCommand(CLI::App& app, CompletionOptions& options) {
  CLI::App* command = app.add_subcommand("completion", "Print a completion script for bash or PowerShell");
  command->add_option("shell", options.shell, "bash or powershell")
      ->required()
      ->check(CLI::IsMember({"bash", "powershell"}));
  command->footer(
      "Example:\n  nvr-host completion bash > ~/.local/share/bash-completion/completions/nvr-host\n"
      "  nvr-host completion powershell | Out-String | Invoke-Expression");
  return command;
}

int PrintCompletion(const CLI::App& app, const CompletionOptions& options) {
  const std::vector<Place> places = Places(app);
  // The IsMember check admits two values, so anything but bash means PowerShell here.
  const std::string script = options.shell == "bash" ? BashScript(places) : PowerShellScript(places);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}

}  // namespace host
