// DOS files on the bench: DOS paths mapped onto the scratch directory (drive
// letters, backslashes, letter case, "." and ".."), DOS's error numbers, the
// handle table, reading, writing and seeking, and the drive settings.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/hosted/bench.h"
#include "platform/hosted/hosted.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

// A directory of the test's own, outside the scratch directory, removed at the end.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = fs::temp_directory_path().string() + "/velmora-test-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string Canonical(const std::string& path) { return fs::weakly_canonical(path).string(); }

class DosFilesTest : public ::testing::Test {
protected:
    TempDir driveD;

    void SetUp() override {
        BenchOptions options;
        options.env["VELMORA_DRIVE_D"] = driveD.path;
        BenchPowerOn(options);
        BenchWriteFile("BBS/Node1/DOOR.SYS", "COM1:\r\n");
        BenchWriteFile("data/Velmora.Dat", "sponsor");
        fs::create_directories(driveD.path + "/Screens");
        std::ofstream(driveD.path + "/stuff.txt") << "d";
    }

    uint16_t Open(const char* path, uint8_t mode, uint16_t& handle) {
        return DosOpen(TextFrom(path), mode, handle);
    }

    uint16_t OpenError(const char* path, uint8_t mode) {
        uint16_t handle = 0xFFFF;
        uint16_t result = Open(path, mode, handle);
        if (result == dosOk) DosClose(handle);
        return result;
    }

    void MakeReadOnly(const std::string& name) { chmod((BenchDir() + "/" + name).c_str(), 0444); }
};

TEST_F(DosFilesTest, PathsMapOntoTheDrives) {
    const std::string c = Canonical(BenchDir());
    const std::string d = Canonical(driveD.path);
    struct Case { const char* dos; std::string host; };
    const Case cases[] = {
        {"C:\\BBS\\NODE1\\DOOR.SYS", c + "/BBS/Node1/DOOR.SYS"},
        {"c:\\bbs\\node1\\door.sys", c + "/BBS/Node1/DOOR.SYS"},
        {"C:/bbs/Node1/Door.Sys", c + "/BBS/Node1/DOOR.SYS"},
        {"\\BBS\\NODE1\\DOOR.SYS", c + "/BBS/Node1/DOOR.SYS"},
        {"bbs\\node1\\door.sys", c + "/BBS/Node1/DOOR.SYS"},
        {"C:bbs\\node1\\door.sys", c + "/BBS/Node1/DOOR.SYS"},
        {"BBS\\NODE1\\..\\NODE1\\.\\DOOR.SYS", c + "/BBS/Node1/DOOR.SYS"},
        {"C:\\..\\..\\BBS\\\\NODE1\\DOOR.SYS", c + "/BBS/Node1/DOOR.SYS"},
        {"DATA\\VELMORA.DAT", c + "/data/Velmora.Dat"},
        {"C:\\BBS\\New File.txt", c + "/BBS/New File.txt"},
        {"C:\\bbs\\NoSuch\\file", c + "/BBS/NoSuch/file"},
        {"C:\\", c},
        {"D:\\STUFF.TXT", d + "/stuff.txt"},
        {"d:screens\\x.ans", d + "/Screens/x.ans"},
        {"D:\\..\\STUFF.TXT", d + "/stuff.txt"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dos);
        std::string host;
        ASSERT_TRUE(MapDosPath(k.dos, host));
        EXPECT_EQ(Canonical(host), k.host);
    }
    std::string host = "unchanged";
    EXPECT_FALSE(MapDosPath("E:\\ANY.TXT", host));
    EXPECT_FALSE(MapDosPath("z:", host));
}

TEST_F(DosFilesTest, HostPathsAreTakenAsTheyAre) {
    std::string plain = BenchDir() + "/BBS/Node1/DOOR.SYS";
    std::string host;
    ASSERT_TRUE(MapDosPath(plain, host));
    EXPECT_EQ(host, plain);
    uint16_t handle;
    ASSERT_EQ(Open(plain.c_str(), openRead, handle), dosOk);
    char buffer[8];
    uint16_t done = 0;
    EXPECT_EQ(DosRead(handle, buffer, sizeof buffer, done), dosOk);
    EXPECT_EQ(std::string(buffer, done), "COM1:\r\n");
    EXPECT_EQ(DosClose(handle), dosOk);
    // A board's directory given as a host path, with a DOS file name after it.
    EXPECT_EQ(OpenError((BenchDir() + "/BBS/Node1\\door.sys").c_str(), openRead), dosOk);
}

TEST_F(DosFilesTest, ErrorNumbersAreDos) {
    BenchWriteFile("BBS/LOCKED.TXT", "x");
    MakeReadOnly("BBS/LOCKED.TXT");
    struct Case { const char* path; uint8_t mode; uint16_t error; };
    const Case cases[] = {
        {"C:\\BBS\\NODE1\\DOOR.SYS", openReadWrite, dosOk},
        {"C:\\BBS\\NONE.TXT", openRead, dosFileNotFound},
        {"C:\\NODIR\\X.TXT", openRead, dosPathNotFound},
        {"C:\\BBS\\NODE1\\DOOR.SYS\\X", openRead, dosPathNotFound},   // a file used as a directory
        {"C:\\BBS", openRead, dosAccessDenied},                        // a directory
        {"C:\\", openRead, dosAccessDenied},
        {"C:\\BBS\\LOCKED.TXT", openRead, dosOk},
        {"C:\\BBS\\LOCKED.TXT", openWrite, dosAccessDenied},
        {"C:\\BBS\\LOCKED.TXT", openReadWrite, dosAccessDenied},
        {"C:\\BBS\\NODE1\\DOOR.SYS", 3, dosInvalidAccess},
        {"E:\\X.TXT", openRead, dosPathNotFound},                      // a drive that is not mapped
        {"", openRead, dosAccessDenied},                               // names the current directory
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "'" << k.path << "' mode " << int(k.mode));
        EXPECT_EQ(OpenError(k.path, k.mode), k.error);
    }
}

// A FIFO (with no writer: an open that waited would never return), a device
// and a directory are no files: each mode is refused at once, opened or
// made, and the FIFO is still a FIFO.
TEST_F(DosFilesTest, OnlyRegularFilesAreOpened) {
    const std::string fifo = BenchDir() + "/BBS/DOOR32.SYS";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    for (const char* path : {"C:\\BBS\\DOOR32.SYS", "c:\\bbs\\door32.sys", "/dev/null", "/dev/zero", "C:\\BBS"}) {
        for (uint8_t mode : {openRead, openWrite, openReadWrite}) {
            SCOPED_TRACE(testing::Message() << path << " mode " << int(mode));
            EXPECT_EQ(OpenError(path, mode), dosAccessDenied);
        }
        uint16_t handle = 0xFFFF;
        EXPECT_EQ(DosCreate(TextFrom(path), handle), dosAccessDenied) << path;
        EXPECT_NE(DosCreateNew(TextFrom(path), handle), dosOk) << path;
    }
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Make-new (5Bh): a name in use, in any letter case, is refused with 80 and
// left alone; a free name is made empty in the spelling given.
TEST_F(DosFilesTest, CreateNewRefusesANameInUse) {
    uint16_t handle = 0xFFFF;
    EXPECT_EQ(DosCreateNew(TextFrom("C:\\DATA\\VELMORA.DAT"), handle), dosFileExists);
    EXPECT_EQ(DosCreateNew(TextFrom("c:\\data\\velmora.dat"), handle), dosFileExists);
    EXPECT_EQ(BenchReadFile("data/Velmora.Dat"), "sponsor");
    EXPECT_EQ(DosCreateNew(TextFrom("C:\\NODIR\\NEW.TXT"), handle), dosPathNotFound);
    EXPECT_EQ(DosCreateNew(TextFrom("C:\\BBS"), handle), dosAccessDenied);
    // A symbolic link to nowhere holds its name too.
    ASSERT_EQ(symlink("nowhere", (BenchDir() + "/data/LINK.$$$").c_str()), 0);
    EXPECT_EQ(DosCreateNew(TextFrom("C:\\DATA\\LINK.$$$"), handle), dosFileExists);

    ASSERT_EQ(DosCreateNew(TextFrom("C:\\DATA\\New.$$$"), handle), dosOk);
    uint16_t done = 0;
    EXPECT_EQ(DosWrite(handle, "ab", 2, done), dosOk);
    EXPECT_EQ(DosClose(handle), dosOk);
    EXPECT_EQ(BenchReadFile("data/New.$$$"), "ab");
    EXPECT_EQ(DosCreateNew(TextFrom("C:\\DATA\\NEW.$$$"), handle), dosFileExists);
}

TEST_F(DosFilesTest, CreateMakesAnewOrRefuses) {
    BenchWriteFile("BBS/LOCKED.TXT", "x");
    MakeReadOnly("BBS/LOCKED.TXT");
    uint16_t handle;
    EXPECT_EQ(DosCreate(TextFrom("C:\\NODIR\\NEW.TXT"), handle), dosPathNotFound);
    EXPECT_EQ(DosCreate(TextFrom("C:\\BBS"), handle), dosAccessDenied);
    EXPECT_EQ(DosCreate(TextFrom("C:\\BBS\\LOCKED.TXT"), handle), dosAccessDenied);
    EXPECT_EQ(BenchReadFile("BBS/LOCKED.TXT"), "x");

    // An existing file of another spelling is the same file: emptied, not doubled.
    ASSERT_EQ(DosCreate(TextFrom("c:\\data\\VELMORA.DAT"), handle), dosOk);
    uint16_t done = 0;
    EXPECT_EQ(DosWrite(handle, "new", 3, done), dosOk);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(DosClose(handle), dosOk);
    EXPECT_EQ(BenchReadFile("data/Velmora.Dat"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(BenchDir() + "/data"), fs::directory_iterator()), 1);

    // A new file keeps the spelling it was given.
    ASSERT_EQ(DosCreate(TextFrom("velmora.cfg"), handle), dosOk);
    EXPECT_EQ(DosClose(handle), dosOk);
    EXPECT_TRUE(BenchFileExists("velmora.cfg"));
}

TEST_F(DosFilesTest, HandlesAreChecked) {
    uint16_t handle, done = 0;
    char buffer[4];
    EXPECT_EQ(DosRead(99, buffer, 4, done), dosInvalidHandle);
    EXPECT_EQ(DosRead(7, buffer, 4, done), dosInvalidHandle);     // never opened
    ASSERT_EQ(Open("C:\\DATA\\VELMORA.DAT", openRead, handle), dosOk);
    EXPECT_GE(handle, 5);
    EXPECT_EQ(DosWrite(handle, "x", 1, done), dosAccessDenied);   // opened for reading
    EXPECT_EQ(DosClose(handle), dosOk);
    EXPECT_EQ(DosClose(handle), dosInvalidHandle);
    EXPECT_EQ(DosRead(handle, buffer, 4, done), dosInvalidHandle);
    uint32_t position;
    EXPECT_EQ(DosSeek(handle, 0, seekStart, position), dosInvalidHandle);

    ASSERT_EQ(Open("C:\\DATA\\VELMORA.DAT", openWrite, handle), dosOk);
    EXPECT_EQ(DosRead(handle, buffer, 4, done), dosAccessDenied); // opened for writing
    EXPECT_EQ(DosClose(handle), dosOk);
}

TEST_F(DosFilesTest, FifteenFilesAtOnce) {
    uint16_t handles[15];
    for (uint16_t& h : handles) ASSERT_EQ(Open("C:\\DATA\\VELMORA.DAT", openRead, h), dosOk);
    uint16_t extra;
    EXPECT_EQ(Open("C:\\DATA\\VELMORA.DAT", openRead, extra), dosTooManyOpenFiles);
    EXPECT_EQ(DosClose(handles[3]), dosOk);
    EXPECT_EQ(Open("C:\\DATA\\VELMORA.DAT", openRead, extra), dosOk);
    EXPECT_EQ(extra, handles[3]);
    BenchPowerOn();   // power-on closes them all
    for (uint16_t h = 5; h < 20; ++h) EXPECT_EQ(DosClose(h), dosInvalidHandle);
}

TEST_F(DosFilesTest, ReadWriteAndSeek) {
    uint16_t handle, done = 0;
    uint32_t position = 0;
    ASSERT_EQ(DosCreate(TextFrom("C:\\RECORDS.DAT"), handle), dosOk);
    EXPECT_EQ(DosWrite(handle, "hello world", 11, done), dosOk);
    EXPECT_EQ(DosSeek(handle, -5, seekEnd, position), dosOk);
    EXPECT_EQ(position, 6u);
    char buffer[16] = {};
    EXPECT_EQ(DosRead(handle, buffer, sizeof buffer, done), dosOk);
    EXPECT_EQ(std::string(buffer, done), "world");
    EXPECT_EQ(DosRead(handle, buffer, sizeof buffer, done), dosOk);   // at the end: nothing, no error
    EXPECT_EQ(done, 0);
    EXPECT_EQ(DosSeek(handle, 2, seekStart, position), dosOk);
    EXPECT_EQ(DosSeek(handle, 3, seekCurrent, position), dosOk);
    EXPECT_EQ(position, 5u);
    EXPECT_EQ(DosWrite(handle, "", 0, done), dosOk);                  // DOS: no bytes cut the file here
    EXPECT_EQ(DosSeek(handle, 0, seekStart, position), dosOk);
    EXPECT_EQ(DosSeek(handle, -1, seekStart, position), dosOk);       // before the start: wraps, as DOS keeps it
    EXPECT_EQ(position, 0xFFFFFFFFu);
    EXPECT_EQ(DosRead(handle, buffer, sizeof buffer, done), dosOk);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(DosSeek(handle, 0, 3, position), 1);                    // no such origin
    EXPECT_EQ(DosClose(handle), dosOk);
    EXPECT_EQ(BenchReadFile("RECORDS.DAT"), "hello");
}

TEST_F(DosFilesTest, FullDiskShowsAsFewerBytesDone) {
    uint16_t handle, done = 99;
    ASSERT_EQ(Open("C:\\DATA\\VELMORA.DAT", openWrite, handle), dosOk);
    BenchDiskFull(true);
    EXPECT_EQ(DosWrite(handle, "abcdefgh", 8, done), dosOk);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(DosClose(handle), dosOk);
    BenchDiskFull(false);
    EXPECT_EQ(BenchReadFile("data/Velmora.Dat"), "sponsor");
}

TEST_F(DosFilesTest, StandardOutputBecomesReports) {
    uint16_t done = 0;
    EXPECT_EQ(DosWrite(1, "Error 2\r\nsecond", 15, done), dosOk);
    EXPECT_EQ(done, 15);
    ReportLine(TextFrom("third"));
    std::vector<std::string> expected = {"Error 2", "secondthird"};
    EXPECT_EQ(BenchReports(), expected);
    EXPECT_EQ(DosWrite(3, "aux", 3, done), dosOk);   // the serial device of DOS: gone
    EXPECT_EQ(BenchReports().size(), 2u);
    char buffer[4];
    EXPECT_EQ(DosRead(0, buffer, 4, done), dosOk);   // standard input is at its end
    EXPECT_EQ(done, 0);
}

TEST_F(DosFilesTest, DeleteAndRename) {
    BenchWriteFile("BBS/LOCKED.TXT", "x");
    MakeReadOnly("BBS/LOCKED.TXT");
    BenchWriteFile("BBS/OTHER.TXT", "o");
    EXPECT_EQ(DosDelete(TextFrom("C:\\BBS\\NONE.TXT")), dosFileNotFound);
    EXPECT_EQ(DosDelete(TextFrom("C:\\NODIR\\NONE.TXT")), dosPathNotFound);
    EXPECT_EQ(DosDelete(TextFrom("C:\\BBS\\NODE1")), dosAccessDenied);
    EXPECT_EQ(DosDelete(TextFrom("C:\\BBS\\LOCKED.TXT")), dosAccessDenied);
    EXPECT_TRUE(BenchFileExists("BBS/LOCKED.TXT"));
    EXPECT_EQ(DosDelete(TextFrom("c:\\bbs\\other.txt")), dosOk);
    EXPECT_FALSE(BenchFileExists("BBS/OTHER.TXT"));

    BenchWriteFile("BBS/OTHER.TXT", "o");
    EXPECT_EQ(DosRename(TextFrom("C:\\BBS\\OTHER.TXT"), TextFrom("C:\\BBS\\LOCKED.TXT")), dosAccessDenied);
    EXPECT_EQ(DosRename(TextFrom("C:\\BBS\\NONE.TXT"), TextFrom("C:\\BBS\\X.TXT")), dosFileNotFound);
    EXPECT_EQ(DosRename(TextFrom("C:\\BBS\\OTHER.TXT"), TextFrom("C:\\NODIR\\X.TXT")), dosPathNotFound);
    EXPECT_EQ(DosRename(TextFrom("C:\\BBS\\OTHER.TXT"), TextFrom("C:\\DATA\\Moved.txt")), dosOk);
    EXPECT_EQ(BenchReadFile("data/Moved.txt"), "o");
    EXPECT_EQ(DosRename(TextFrom("C:\\DATA\\MOVED.TXT"), TextFrom("C:\\DATA\\MOVED.TXT")), dosOk);  // a new spelling
    EXPECT_TRUE(BenchFileExists("data/MOVED.TXT"));
    EXPECT_FALSE(BenchFileExists("data/Moved.txt"));
}

TEST_F(DosFilesTest, CurrentDirectoryPerDrive) {
    Text path{};
    EXPECT_EQ(DosGetDefaultDrive(), 2);
    EXPECT_EQ(DosGetCurrentDir(0, path), dosOk);
    EXPECT_TRUE(path.Empty());
    EXPECT_EQ(Canonical(fs::current_path().string()), Canonical(BenchDir()));

    EXPECT_EQ(DosChangeDir(TextFrom("bbs\\node1")), dosOk);
    EXPECT_EQ(DosGetCurrentDir(3, path), dosOk);
    EXPECT_TRUE(path.Is("BBS\\Node1"));
    EXPECT_EQ(Canonical(fs::current_path().string()), Canonical(BenchDir() + "/BBS/Node1"));
    EXPECT_EQ(OpenError("DOOR.SYS", openRead), dosOk);            // relative to it now
    EXPECT_EQ(OpenError("..\\..\\DATA\\VELMORA.DAT", openRead), dosOk);

    EXPECT_EQ(DosChangeDir(TextFrom("C:\\NODIR")), dosPathNotFound);
    EXPECT_EQ(DosChangeDir(TextFrom("C:\\BBS\\NODE1\\DOOR.SYS")), dosPathNotFound);
    EXPECT_EQ(DosChangeDir(TextFrom("E:\\")), dosPathNotFound);
    EXPECT_EQ(DosChangeDir(TextFrom("")), dosPathNotFound);

    // Another drive's directory changes without moving the program.
    EXPECT_EQ(DosChangeDir(TextFrom("D:\\SCREENS")), dosOk);
    EXPECT_EQ(DosGetCurrentDir(4, path), dosOk);
    EXPECT_TRUE(path.Is("Screens"));
    EXPECT_EQ(Canonical(fs::current_path().string()), Canonical(BenchDir() + "/BBS/Node1"));
    EXPECT_EQ(DosGetCurrentDir(5, path), dosInvalidDrive);

    DosSetDefaultDrive(4);                 // E: is not mapped: nothing changes
    EXPECT_EQ(DosGetDefaultDrive(), 2);
    DosSetDefaultDrive(3);
    EXPECT_EQ(DosGetDefaultDrive(), 3);
    EXPECT_EQ(Canonical(fs::current_path().string()), Canonical(driveD.path + "/Screens"));
    EXPECT_EQ(DosGetCurrentDir(0, path), dosOk);
    EXPECT_TRUE(path.Is("Screens"));
    EXPECT_EQ(OpenError("..\\STUFF.TXT", openRead), dosOk);

    // A host directory on a drive is that drive's directory.
    EXPECT_EQ(DosChangeDir(TextFrom((BenchDir() + "/data").c_str())), dosOk);
    EXPECT_EQ(DosGetCurrentDir(3, path), dosOk);
    EXPECT_TRUE(path.Is("data"));
    EXPECT_EQ(DosChangeDir(TextFrom("/")), dosPathNotFound);     // on no drive
}

// The settings of a real run, read from the process's environment.
class DriveSettingsTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { BenchPowerOn(); }
    void TearDown() override {
        unsetenv("VELMORA_DRIVE_C");
        unsetenv("VELMORA_DRIVE_D");
        BenchPowerOn();
    }
};

TEST_F(DriveSettingsTest, UnusableValuesAreRefusedWithTheirReason) {
    std::ofstream(dir.path + "/plain.txt") << "x";
    struct Case { const char* variable; std::string value; const char* reason; };
    const Case cases[] = {
        {"VELMORA_DRIVE_D", dir.path + "/missing", "No such file or directory"},
        {"VELMORA_DRIVE_D", dir.path + "/plain.txt", "not a directory"},
        {"VELMORA_DRIVE_D", "", "empty"},
        {"VELMORA_DRIVE_C", dir.path, "lies on no drive"},   // the working directory is the bench's
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.variable + std::string("=") + k.value);
        setenv(k.variable, k.value.c_str(), 1);
        std::string error;
        EXPECT_FALSE(DriveSettingsInit(error));
        EXPECT_NE(error.find(k.variable), std::string::npos) << error;
        EXPECT_NE(error.find(k.value), std::string::npos) << error;
        EXPECT_NE(error.find(k.reason), std::string::npos) << error;
        unsetenv(k.variable);
    }
}

TEST_F(DriveSettingsTest, DriveCDefaultsToTheWorkingDirectory) {
    fs::create_directories(BenchDir() + "/sub");
    ASSERT_EQ(chdir((BenchDir() + "/sub").c_str()), 0);
    setenv("VELMORA_DRIVE_D", dir.path.c_str(), 1);
    std::string error;
    ASSERT_TRUE(DriveSettingsInit(error)) << error;
    std::string host;
    ASSERT_TRUE(MapDosPath("C:\\x.txt", host));
    EXPECT_EQ(Canonical(host), Canonical(BenchDir() + "/sub/x.txt"));
    ASSERT_TRUE(MapDosPath("D:\\x.txt", host));
    EXPECT_EQ(Canonical(host), Canonical(dir.path + "/x.txt"));

    // C: given as a directory above the working directory: there the program starts.
    setenv("VELMORA_DRIVE_C", BenchDir().c_str(), 1);
    ASSERT_TRUE(DriveSettingsInit(error)) << error;
    Text path{};
    EXPECT_EQ(DosGetCurrentDir(0, path), dosOk);
    EXPECT_TRUE(path.Is("sub"));
    EXPECT_EQ(DosGetDefaultDrive(), 2);
}

}  // namespace
