// The README at the top of every generated SDK: what it was made from and what it offers.

#include "devservice/generators/generator_parts.hpp"

namespace devservice {
namespace {

// A table cell: one line, with the column separator escaped.
std::string cell(std::string_view text) {
  // Each '|' gets a backslash in front of it, after CommentText, so "a|b" becomes "a\|b" and stays
  // in a single Markdown table cell.
  std::string result;
  for (char c : CommentText(text)) {
    if (c == '|') result += '\\';
    result += c;
  }
  return result;
}

}  // namespace

// Sections come in a fixed order: title, source, optional description, base URL, usage,
// operations, models. An empty list prints a sentence instead of an empty table. Operation rows
// appear in the order the caller passes them.
std::string Readme(const SdkModel& sdk, std::string_view sdkName, std::string_view platform,
                   const std::vector<OperationListing>& operations, const std::vector<ModelListing>& models,
                   std::string_view usage) {
  std::string text = "# " + std::string(sdkName) + " SDK (" + std::string(platform) + ")\n\n";
  text += "Generated from the OpenAPI definition \"" + cell(sdk.title) + "\" version " + cell(sdk.version) +
          " by the SDK generation service.\n";
  if (!sdk.description.empty()) text += "\n" + cell(sdk.description) + "\n";
  text += "\nBase URL: `" + cell(sdk.baseUrl) + "`\n\n";
  text += "## Using it\n\n" + std::string(usage) + "\n\n";
  text += "## Operations\n\n";
  if (operations.empty()) {
    text += "The definition has no operations.\n";
  } else {
    text += "| Method | Path | Function | Client | Summary |\n|---|---|---|---|---|\n";
    for (const auto& op : operations) {
      text += "| " + op.method + " | `" + cell(op.path) + "` | `" + op.function + "` | `" + op.client + "` | " +
              cell(op.summary) + " |\n";
    }
  }
  text += "\n## Models\n\n";
  if (models.empty()) {
    text += "The definition has no schemas.\n";
  } else {
    text += "| Schema | Type | File |\n|---|---|---|\n";
    for (const auto& model : models) {
      text += "| " + cell(model.schema) + " | `" + model.type + "` | `" + cell(model.file) + "` |\n";
    }
  }
  return text;
}

}  // namespace devservice
