// The --help layout of the program's commands: the command's own synopsis as
// the usage line, then each option with its value's name (its option_text)
// and description; defaults and requirements are said in the descriptions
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
    return opt->get_option_text().empty() ? "" : " " + opt->get_option_text();
  }

 private:
  std::string synopsis_;
};
