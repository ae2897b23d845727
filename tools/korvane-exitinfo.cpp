// korvane-exitinfo: shows and edits the fields of a user record (EXITINFO.BBS, RA 2.x or
// QuickBBS) that the door reads and writes, and says which kind it is; every other byte of the
// file is kept as it is.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "screening/exitinfo.h"

namespace {

// A field by its place in the layout: a text or a word.
struct FieldName {
  const char* name;
  // A pointer to a member, so that one table serves every layout: layout.*text gives the field's
  // place in the layout at hand. Each row sets either text or word and leaves the other null, and
  // the code tells the two kinds apart by testing text.
  ExitInfoTextField ExitInfoLayout::*text;
  std::uint16_t ExitInfoLayout::*word;
};

// Both the names --set accepts and the order in which Show prints come from this table. The usage
// text lists the fields separately and has to be kept in step by hand.
const FieldName kFields[] = {
    {"name", &ExitInfoLayout::userName, nullptr},
    {"location", &ExitInfoLayout::location, nullptr},
    {"handle", &ExitInfoLayout::handle, nullptr},
    {"comment", &ExitInfoLayout::comment, nullptr},
    {"voice", &ExitInfoLayout::voicePhone, nullptr},
    {"data", &ExitInfoLayout::dataPhone, nullptr},
    {"level", nullptr, &ExitInfoLayout::levelOffset},
    {"calls", nullptr, &ExitInfoLayout::callsOffset},
};

// Whether the layout has the field: QuickBBS has no handle and no comment.
bool Has(const ExitInfoLayout& layout, const FieldName& f) {
  // A text field with a maxLen of 0 marks one the layout lacks. Word fields have no such mark and
  // count as present in every layout.
  return !f.text || (layout.*f.text).maxLen > 0;
}

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: korvane-exitinfo FILE                       show the record's fields\n"
               "       korvane-exitinfo FILE --set FIELD=VALUE ...  change fields (one --set a\n"
               "                                                   field), keep every other byte\n"
               "       korvane-exitinfo --new FILE [--kind KIND] [--set FIELD=VALUE ...]\n"
               "                                                   make a new record from values\n"
               "kinds, told apart by the file's size: ra (RA 2.x, 2363 bytes or more, the\n"
               "        default of --new), quickbbs (QuickBBS 2.90, 903), quickbbs275 (902)\n"
               "texts are UTF-8 here and CP437 in the record\n"
               "fields: name (35) location (25) handle (35) comment (80) voice (15) data (15)\n"
               "        level (0-65535) calls (0-65535); QuickBBS: no handle or comment,\n"
               "        voice and data (12)\n"
               "       korvane-exitinfo --help | --version\n");
}

const FieldName* FindField(std::string_view name) {
  for (const FieldName& f : kFields)
    if (name == f.name) return &f;
  return nullptr;
}

// The DOS name of an error number, "error" for one without a name.
const char* DosErrorText(int err) {
  const char* name = plat::DosErrorName(err);
  return *name ? name : "error";
}

// The result can be longer than the field's maxLen, as one CP437 byte may take several in UTF-8:
// 0x82 (é) becomes 0xC3 0xA9.
std::string ToUtf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) out += plat::Cp437ToUtf8(static_cast<std::uint8_t>(c));
  return out;
}

void Show(const ExitInfoFile& file) {
  const ExitInfoLayout& layout = *file.layout;
  // For a layout that allows longer files, size is the minimum, not the size of the file shown.
  std::printf("%-9s %s (%s%zu bytes)\n", "kind", layout.name, layout.longerFile ? "at least " : "",
              layout.size);
  for (const FieldName& f : kFields) {
    if (!Has(layout, f)) continue;
    if (f.text)
      std::printf("%-9s %s\n", f.name, ToUtf8(GetRecordText(file.record, layout.*f.text)).c_str());
    else
      std::printf("%-9s %u\n", f.name,
                  static_cast<unsigned>(GetRecordWord(file.record, layout.*f.word)));
  }
}

// Applies one FIELD=VALUE; false with a message when it does not fit.
bool Apply(ExitInfoFile& file, std::string_view assignment) {
  ExitInfoRecord& record = file.record;
  const ExitInfoLayout& layout = *file.layout;
  // The first equals sign splits the assignment, so a value may hold more of them: comment=a=b
  // sets the comment to a=b. Without one, no field is looked up and the message below follows.
  std::size_t eq = assignment.find('=');
  const FieldName* f = eq == std::string_view::npos ? nullptr : FindField(assignment.substr(0, eq));
  if (!f) {
    std::fprintf(stderr, "korvane-exitinfo: not FIELD=VALUE with a known field: %.*s\n",
                 static_cast<int>(assignment.size()), assignment.data());
    return false;
  }
  // This has to come before the length check: an empty value, as in handle= for a QuickBBS record,
  // would pass a limit of 0 and be written to a field that is not there.
  if (!Has(layout, *f)) {
    std::fprintf(stderr, "korvane-exitinfo: a %s record has no %s\n", layout.name, f->name);
    return false;
  }
  std::string value(assignment.substr(eq + 1));
  if (f->text) {
    const ExitInfoTextField field = layout.*f->text;
    // The record holds CP437, as the BBS and the door show it; the command line is UTF-8.
    std::string cp437;
    if (!plat::Utf8ToCp437(value, cp437)) {
      std::fprintf(stderr, "korvane-exitinfo: %s has a character the record cannot hold: %s\n",
                   f->name, value.c_str());
      return false;
    }
    value = cp437;
    // Measured after the conversion, because the limit counts CP437 bytes: 25 times é is 50 bytes
    // on the command line but fits the 25 of location.
    if (value.size() > field.maxLen) {
      std::fprintf(stderr, "korvane-exitinfo: %s holds at most %u characters\n", f->name,
                   static_cast<unsigned>(field.maxLen));
      return false;
    }
    SetRecordText(record, field, value);
    return true;
  }
  char* end = nullptr;
  unsigned long n = std::strtoul(value.c_str(), &end, 10);
  // strtoul alone would take an empty text as 0 and wrap a negative number round to a positive
  // one, hence the extra tests. In 12a it stops at the a, so *end is not zero; a number too large
  // for it comes back as ULONG_MAX and fails the range test.
  if (value.empty() || *end || value[0] == '-' || n > 65535) {
    std::fprintf(stderr, "korvane-exitinfo: %s is a number from 0 to 65535: %s\n", f->name,
                 value.c_str());
    return false;
  }
  SetRecordWord(record, layout.*f->word, static_cast<std::uint16_t>(n));
  return true;
}

}  // namespace

// The command line is read in full before the file is touched. Exit code 2 means a bad command
// line or value, 1 a file that could not be loaded or stored or that --new found already there.
int main(int argc, char** argv) {
  std::string file;
  bool makeNew = false;
  const ExitInfoLayout* kind = &kRaLayout;
  std::vector<std::string> sets;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("korvane-exitinfo (KORVANE) %s\n", KORVANE_VERSION);
      return 0;
    } else if (arg == "--new") {
      makeNew = true;
    } else if (arg == "--kind" && i + 1 < argc) {
      const std::string_view want = argv[++i];
      // Cleared first, so that an unknown name is noticed instead of leaving the default kind in
      // place.
      kind = nullptr;
      for (const ExitInfoLayout* l : kExitInfoLayouts)
        if (want == l->key) kind = l;
      if (!kind) {
        Usage(stderr);
        return 2;
      }
    } else if (arg == "--set" && i + 1 < argc) {
      sets.emplace_back(argv[++i]);
    } else if (arg.rfind("--set=", 0) == 0) {
      sets.emplace_back(arg.substr(6));
    } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
      file = arg;
    } else {
      // An option without its value ends here too, since the tests above ask for a following
      // argument: a last --set is refused, as is a second file name.
      Usage(stderr);
      return 2;
    }
  }
  if (file.empty()) {
    Usage(stderr);
    return 2;
  }

  ExitInfoFile exitInfo;
  exitInfo.layout = kind;
  std::uint8_t attributes = 0;
  if (makeNew && plat::DosGetAttributes(file, attributes) == plat::kDosOk) {
    // A BBS's real record is not lost to a slip of the command line.
    std::fprintf(stderr, "korvane-exitinfo: %s exists; --new makes only new records\n",
                 file.c_str());
    return 1;
  }
  if (!makeNew) {
    int err = LoadExitInfo(file, plat::kOpenRead, exitInfo);
    // Tested before the general case below, which would otherwise report a wrong size as a plain
    // DOS error.
    if (err == plat::kDosReadError) {
      std::fprintf(stderr,
                   "korvane-exitinfo: %s: of a size no record has (RA 2.x: at least 2363 bytes; "
                   "QuickBBS 2.90: 903; 2.75: 902)\n",
                   file.c_str());
      return 1;
    }
    if (err != plat::kDosOk) {
      std::fprintf(stderr, "korvane-exitinfo: %s: %s (DOS error %d)%s%s\n", file.c_str(),
                   DosErrorText(err), err, plat::DosRefusal().empty() ? "" : ": ",
                   plat::DosRefusal().c_str());
      return 1;
    }
  }
  // The assignments change the record in memory, in the order given, so the last one for a field
  // wins. The first bad one returns before StoreExitInfo is called: with level=10 and calls=70000,
  // the level in the file stays as it was.
  for (const std::string& s : sets)
    if (!Apply(exitInfo, s)) return 2;
  // A new record is written even without any --set, while a plain look at an existing one never
  // writes.
  if (makeNew || !sets.empty()) {
    int err = StoreExitInfo(file, exitInfo);
    if (err != plat::kDosOk) {
      std::fprintf(stderr, "korvane-exitinfo: %s: %s (DOS error %d)%s%s; the file is unchanged\n",
                   file.c_str(), DosErrorText(err), err, plat::DosRefusal().empty() ? "" : ": ",
                   plat::DosRefusal().c_str());
      return 1;
    }
  }
  // Prints the record held in memory, which after a change is what was just stored, so the new
  // values can be checked at once.
  Show(exitInfo);
  return 0;
}
