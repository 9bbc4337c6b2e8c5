// The --help layout of the program's commands: the command's own synopsis as
// the usage line, then each option with its value's name (its option_text,
// else its type_name) and description; defaults and requirements are said in the descriptions
// and the synopsis.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::string synopsis) : synopsis_(std::move(synopsis)) { column_width(26); }

  std::string make_usage(const CLI::App*, std::string) const override {
    return "Usage: " + synopsis_ + "\n";
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
    // A type name carries its checks after a colon ("B:UINT in [1 - 65536]").
    const std::string type = opt->get_type_name();
    if (opt->get_type_size() == 0 || type.empty()) return "";
    return " " + type.substr(0, type.find(':'));
  }

 private:
  std::string synopsis_;
};
