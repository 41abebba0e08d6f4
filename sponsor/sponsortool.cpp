// velsponsor: the sysop's tool for the sponsor record, Velmora.Dat in the
// current directory. Without arguments it shows the record's fields; with
// switches it writes the fields they name and keeps every other byte, the
// bytes behind the record's 74 included. Every switch is checked before the
// file is touched, so a refused one leaves the record as it was; the new file
// is written beside the old one as VELSPONS.$$$ and takes its place (with its
// attributes) only once it is complete. VELSPONS.$$$ is made only where no
// file of that name is, before the old record is read: it is the writer's
// hold on the record, so that of two writers at once the second is refused
// and neither loses the other's update.
#include "platform/machine.h"
#include "sponsor/sponsortool.h"

namespace {

const char sponsorFile[] = SPONSOR_FILE_NAME;
const char scratchFile[] = "VELSPONS.$$$";
const char unchanged[] = "Velmora.Dat is unchanged";

enum : uint8_t {
    nameCapacity = 30,
    fileNameCapacity = 12,
    // How much of a refused argument a message quotes.
    quoteLength = 40,
};

// Names held in place, not as pointers, so the table stays read-only data.
struct SwitchName {
    char name[10];
    uint8_t field;
};

const SwitchName switchNames[] = {
    {"NAME", sfName}, {"SPONSORED", sfSponsored}, {"DELAY", sfDelay}, {"SCREENS", sfScreens},
    {"ANSI", sfAnsi}, {"ASCII", sfAscii}, {"RIP", sfRip},
};

uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// chars[0..n) is word, whatever the letter case.
bool SameLetters(const uint8_t* chars, uint8_t n, const char* word) {
    uint8_t i = 0;
    for (; i < n; ++i)
        if (word[i] == 0 || Upper(chars[i]) != static_cast<uint8_t>(word[i])) return false;
    return word[i] == 0;
}

// A text as a line may show it: a control code as ^ and its letter, so that
// no byte of a record or an argument acts on the sysop's screen.
Text Shown(const uint8_t* chars, uint8_t n) {
    Text t{};
    for (uint8_t i = 0; i < n; ++i) {
        uint8_t c = chars[i];
        if (c < 0x20 || c == 0x7F) {
            t.Append('^');
            t.Append(static_cast<uint8_t>(c ^ 0x40));
        } else {
            t.Append(c);
        }
    }
    return t;
}

template <uint8_t Cap>
Text ShownField(const TextOf<Cap>& field) {
    // A length byte larger than its field is read as the field's capacity.
    return Shown(field.chars, field.length > Cap ? Cap : field.length);
}

// An argument quoted in a message: in the PC's characters as far as it
// converts, and not without end.
Text Quoted(const Text& typed) {
    Text pc;
    TypedToPc(typed, pc);
    Text t = TextFrom("\"");
    t.Append(Shown(pc.chars, pc.length > quoteLength ? uint8_t(quoteLength) : pc.length));
    if (pc.length > quoteLength) t.Append("...");
    t.Append("\"");
    return t;
}

bool IsDosNameChar(uint8_t c) {
    if (c >= 0x80) return true;
    if (c <= ' ' || c == 0x7F) return false;
    for (const char* p = "\"*+,./:;<=>?[\\]|"; *p; ++p)
        if (c == static_cast<uint8_t>(*p)) return false;
    return true;
}

// One name of a path: 1-8 characters, then a dot and at most 3.
bool IsDosName(const uint8_t* chars, uint8_t n) {
    uint8_t i = 0;
    while (i < n && chars[i] != '.') {
        if (!IsDosNameChar(chars[i])) return false;
        ++i;
    }
    if (i == 0 || i > 8) return false;
    if (i == n) return true;
    uint8_t extension = static_cast<uint8_t>(n - i - 1);
    if (extension > 3) return false;
    for (++i; i < n; ++i)
        if (!IsDosNameChar(chars[i])) return false;
    return true;
}

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

// The name of a sponsor, typed, into the record's field.
bool TakeName(const Text& typed, TextOf<30>& field, Text& message) {
    Text pc;
    uint16_t bad = TypedToPc(typed, pc);
    if (pc.length > nameCapacity || bad > nameCapacity) {
        message = TextFrom("/NAME: the name is longer than 30 characters (the record holds 30): ") + Quoted(typed);
        return false;
    }
    if (bad != 0) {
        message = TextFrom("/NAME: character ") + TextFromNumber(bad) +
                  " of the name has no form in the PC character set (CP437): " + Quoted(typed);
        return false;
    }
    field.Clear();
    field.Append(pc);
    return true;
}

bool TakeFileName(const Text& typed, const char* label, TextOf<12>& field, Text& message) {
    Text pc;
    uint16_t bad = TypedToPc(typed, pc);
    if (bad != 0) {
        message = TextFrom(label) + " character " + TextFromNumber(bad) +
                  " of the file name has no form in the PC character set (CP437): " + Quoted(typed);
        return false;
    }
    if (pc.length > fileNameCapacity) {
        message = TextFrom(label) + " the file name is longer than 12 characters (the record holds 12): " +
                  Quoted(typed);
        return false;
    }
    if (!pc.Empty() && !IsDosFileName(pc)) {
        message = TextFrom(label) + " not a DOS file name (each name at most 8 characters, then at most 3 "
                                    "after a dot; a directory part allowed): " + Quoted(typed);
        return false;
    }
    field.Clear();
    field.Append(pc);
    return true;
}

bool TakeDelay(const Text& typed, uint16_t& delay, Text& message) {
    uint32_t value = 0;
    bool number = !typed.Empty();
    for (uint8_t i = 0; i < typed.length && number; ++i) {
        uint8_t c = typed.chars[i];
        if (c < '0' || c > '9') number = false;
        else if ((value = value * 10 + (c - '0')) > 65535) number = false;
    }
    if (!number) {
        message = TextFrom("/DELAY: not a number of milliseconds from 0 to 65535: ") + Quoted(typed);
        return false;
    }
    delay = static_cast<uint16_t>(value);
    return true;
}

// YES/NO or ON/OFF, whatever the letter case: 1 or 0.
bool TakeFlag(const Text& typed, const char* label, const char* on, const char* off, uint8_t& flag,
              Text& message) {
    if (SameLetters(typed.chars, typed.length, on)) {
        flag = 1;
    } else if (SameLetters(typed.chars, typed.length, off)) {
        flag = 0;
    } else {
        message = TextFrom(label) + " " + on + " or " + off + ", not " + Quoted(typed);
        return false;
    }
    return true;
}

uint16_t WriteAll(uint16_t handle, const void* bytes, uint16_t count) {
    uint16_t done = 0;
    uint16_t error = DosWrite(handle, bytes, count, done);
    return (error == dosOk && done != count) ? uint16_t(dosDiskFull) : error;
}

// The scratch file, made anew: its handle. One that is there already belongs
// to another velsponsor at work (or to one stopped while it wrote).
uint16_t TakeScratchFile() {
    uint16_t out = 0;
    const uint16_t error = DosCreateNew(TextFrom(scratchFile), out);
    if (error == dosFileExists)
        IoErrorStop("Another velsponsor is writing Velmora.Dat: VELSPONS.$$$ is there", error,
                    "Velmora.Dat is unchanged (if none is running, one that was stopped left VELSPONS.$$$ "
                    "behind: delete it and run again)");
    if (error != dosOk) IoErrorStop("Unable to write VELSPONS.$$$ for the new record", error, unchanged);
    return out;
}

// A stop before the new record is complete: the scratch file goes.
NORETURN void DropScratchAndStop(uint16_t out, const char* what, uint16_t error) {
    DosClose(out);
    DosDelete(TextFrom(scratchFile));
    IoErrorStop(what, error, unchanged);
}

// The new record, then the old file's bytes behind its first 74, into the
// scratch file (open as out), which then takes the old file's place. old is
// the old file's open handle, or 0xFFFF when there is none.
void WriteSponsorFile(const SponsorRecord& record, uint16_t old, uint16_t out) {
    const Text scratch = TextFrom(scratchFile);
    uint16_t error = WriteAll(out, &record, sizeof record);
    if (old != 0xFFFF) {
        uint32_t position = 0;
        if (error == dosOk) error = DosSeek(old, sizeof record, seekStart, position);
        uint8_t buffer[512];
        while (error == dosOk) {
            uint16_t done = 0;
            error = DosRead(old, buffer, sizeof buffer, done);
            if (error != dosOk || done == 0) break;
            error = WriteAll(out, buffer, done);
        }
        DosClose(old);
    }
    // The close writes what DOS still holds, so it can fail for a full disk too.
    uint16_t closeError = DosClose(out);
    if (error == dosOk) error = closeError;
    if (error != dosOk) {
        DosDelete(scratch);
        IoErrorStop("Unable to write the new record", error, unchanged);
    }
    error = DosReplace(scratch, TextFrom(sponsorFile));
    if (error != dosOk) {
        DosDelete(scratch);
        IoErrorStop("Unable to replace Velmora.Dat", error, unchanged);
    }
}

// A screen file the run named that the door will not find: written all the
// same, but the sysop hears of it.
void WarnOfMissingFile(const SponsorEdit& edit, uint8_t field, const char* label, const TextOf<12>& name) {
    if (!(edit.fields & field) || name.Empty()) return;
    uint16_t handle = 0;
    uint16_t error = DosOpen(TextFrom(name), openRead, handle);
    if (error == dosOk) {
        DosClose(handle);
        return;
    }
    if (error != dosFileNotFound && error != dosPathNotFound) return;
    ReportLine(TextFrom("Warning: ") + label + " " + ShownField(name) +
               " does not exist (yet); the door shows nothing in its place until it does");
}

void ShowLine(const char* label, const Text& value) {
    Text line = TextFrom("  ");
    line.Append(label);
    if (!value.Empty()) {
        while (line.length < 15) line.Append(' ');
        line.Append(value);
    }
    StdOutLine(line);
}

}  // namespace

bool IsDosFileName(const Text& name) {
    const uint8_t n = name.length;
    if (n == 0 || n > fileNameCapacity) return false;
    uint8_t i = 0;
    uint8_t drive = Upper(name.chars[0]);
    if (n >= 2 && name.chars[1] == ':' && drive >= 'A' && drive <= 'Z') i = 2;
    if (i < n && IsSeparator(name.chars[i])) ++i;      // from the root
    for (;;) {
        uint8_t start = i;
        while (i < n && !IsSeparator(name.chars[i])) ++i;
        const uint8_t* part = name.chars + start;
        uint8_t length = static_cast<uint8_t>(i - start);
        bool last = i == n;
        bool dots = (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.');
        if (!(dots && !last) && !IsDosName(part, length)) return false;
        if (last) return true;
        ++i;
    }
}

bool ReadSponsorSwitches(SponsorEdit& edit, Text& message) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&edit);
    for (uint16_t i = 0; i < sizeof edit; ++i) bytes[i] = 0;
    SponsorRecord& v = edit.values;
    const uint16_t count = ArgCount();
    for (uint16_t i = 1; i <= count; ++i) {
        Text arg = ArgText(static_cast<uint8_t>(i), false);
        int colon = arg.Find(':');
        const SwitchName* named = nullptr;
        if (arg.At(0) == '/' && colon > 1) {
            for (const SwitchName& s : switchNames)
                if (SameLetters(arg.chars + 1, static_cast<uint8_t>(colon - 1), s.name)) named = &s;
        }
        if (!named) {
            message = TextFrom("Unknown switch ") + Quoted(arg) +
                      ": the switches are /NAME: /SPONSORED: /DELAY: /SCREENS: /ANSI: /ASCII: /RIP: (velsponsor /? "
                      "says more)";
            return false;
        }
        Text value{};
        value.Assign(arg.chars + colon + 1, static_cast<uint16_t>(arg.length - colon - 1));
        bool taken = false;
        switch (named->field) {
            case sfName: {
                // On DOS the name runs to the end of the command line.
                Text rest = ArgText(static_cast<uint8_t>(i), true);
                if (rest.length > arg.length) {
                    value.Assign(rest.chars + colon + 1, static_cast<uint16_t>(rest.length - colon - 1));
                    i = count;
                }
                taken = TakeName(value, v.sponsorName, message);
                break;
            }
            case sfSponsored: taken = TakeFlag(value, "/SPONSORED:", "YES", "NO", v.sponsored, message); break;
            case sfDelay: {
                uint16_t delay = 0;
                taken = TakeDelay(value, delay, message);
                v.delayMs = delay;
                break;
            }
            case sfScreens: taken = TakeFlag(value, "/SCREENS:", "ON", "OFF", v.useScreenFiles, message); break;
            case sfAnsi: taken = TakeFileName(value, "/ANSI:", v.ansiScreenFile, message); break;
            case sfAscii: taken = TakeFileName(value, "/ASCII:", v.asciiScreenFile, message); break;
            default: taken = TakeFileName(value, "/RIP:", v.ripScreenFile, message); break;
        }
        if (!taken) return false;
        edit.fields = static_cast<uint8_t>(edit.fields | named->field);
    }
    return true;
}

void ApplySponsorEdit(const SponsorEdit& edit, SponsorRecord& record) {
    const SponsorRecord& v = edit.values;
    // A text is written whole: its length byte, its characters, zeros behind.
    if (edit.fields & sfName) record.sponsorName = v.sponsorName;
    if (edit.fields & sfSponsored) record.sponsored = v.sponsored;
    if (edit.fields & sfDelay) record.delayMs = v.delayMs;
    if (edit.fields & sfScreens) record.useScreenFiles = v.useScreenFiles;
    if (edit.fields & sfAnsi) record.ansiScreenFile = v.ansiScreenFile;
    if (edit.fields & sfAscii) record.asciiScreenFile = v.asciiScreenFile;
    if (edit.fields & sfRip) record.ripScreenFile = v.ripScreenFile;
}

void ShowSponsorRecord(const SponsorRecord& record) {
    StdOutLine(TextFrom("Sponsor record ") + sponsorFile + ":");
    ShowLine("/NAME:", ShownField(record.sponsorName));
    ShowLine("/SPONSORED:", TextFrom(record.sponsored ? "YES" : "NO"));
    ShowLine("/DELAY:", TextFromNumber(record.delayMs) + " (milliseconds before the banner)");
    ShowLine("/SCREENS:", TextFrom(record.useScreenFiles ? "ON (the screen files below)" : "OFF (the built-in screens)"));
    ShowLine("/ANSI:", ShownField(record.ansiScreenFile));
    ShowLine("/ASCII:", ShownField(record.asciiScreenFile));
    ShowLine("/RIP:", ShownField(record.ripScreenFile));
}

void RunSponsorTool() {
    SponsorEdit edit;
    Text message;
    if (!ReadSponsorSwitches(edit, message)) {
        ReportLine(message);
        ReportLine(TextFrom(unchanged));
        ExitProgram(sponsorRefused);
    }

    // The old record, or a new one of zeros.
    SponsorRecord record;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&record);
    for (uint16_t i = 0; i < sizeof record; ++i) bytes[i] = 0;
    const Text name = TextFrom(sponsorFile);
    const bool writing = edit.fields != 0;
    const uint16_t out = writing ? TakeScratchFile() : 0xFFFF;
    uint16_t old = 0xFFFF;
    uint16_t have = 0;
    uint16_t error = DosOpen(name, openRead, old);
    if (error == dosOk) {
        error = DosRead(old, &record, sizeof record, have);
        if (error != dosOk) DosClose(old);
    } else if (error == dosFileNotFound) {
        old = 0xFFFF;
        error = dosOk;
    }
    if (error != dosOk) {
        if (writing) DropScratchAndStop(out, "Unable to read Velmora.Dat", error);
        IoErrorStop("Unable to read Velmora.Dat", error, unchanged);
    }

    if (!writing) {
        if (old == 0xFFFF) {
            StdOutLine(TextFrom("No sponsor record: there is no Velmora.Dat in this directory."));
            StdOutLine(TextFrom("velsponsor /NAME:name (and the other switches) writes one; velsponsor /? lists them."));
            ExitProgram(0);
        }
        DosClose(old);
        if (have < sizeof record)
            ReportLine(TextFrom("Velmora.Dat holds ") + TextFromNumber(have) +
                       " of the record's 74 bytes: the door stops with error 100 until a write fills it up");
        ShowSponsorRecord(record);
        ExitProgram(0);
    }

    ApplySponsorEdit(edit, record);
    WriteSponsorFile(record, old, out);
    WarnOfMissingFile(edit, sfAnsi, "/ANSI:", record.ansiScreenFile);
    WarnOfMissingFile(edit, sfAscii, "/ASCII:", record.asciiScreenFile);
    WarnOfMissingFile(edit, sfRip, "/RIP:", record.ripScreenFile);
    ShowSponsorRecord(record);
    ExitProgram(0);
}
