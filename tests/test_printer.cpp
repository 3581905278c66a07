// The printer transports: files and parallel ports written directly or
// through the sending thread, and the print spooler, against a fake spooler,
// against peers that never answer and against a real cupsd (started by
// scripts/cups-test-env).

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ProcessFixtures.h"
#include "TestSupport.h"
#include "device/VornDevice.h"
#include "device/printer/VornDeviceLPT.h"
#include "device/printer/VornDeviceRaw.h"
#include "device/VornSystemError.h"
#include "util/VornFd.h"

using namespace vornbal;
using namespace vornbal::test;

using DT = TVornDeviceType;

namespace {

// A line matches only when the whole text is equal. Expected lines must therefore carry the two
// leading spaces, or the trailing one, that the log writes, as in "  Sleep(1)". Error lines are
// looked up without any indentation.
int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) { return Count(lines, line) > 0; }

// Every byte value, several times over.
std::string AllBytes(std::size_t size) {
    // Since 7 shares no factor with 256, i * 7 % 256 runs through 256 different values before it
    // repeats: 0, 7, 14, up to 252 at i = 36, then 3 at i = 37. With 600 bytes each value appears
    // at least twice, including NUL, CR and LF, so a transport that stops at a NUL or translates
    // line ends gives a different result.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
    return bytes;
}

// Turns the outcome of an action into one string, "Class: message", so a test compares the
// exception's type and words at once. Only the project's Exception family is caught; any other
// type escapes and fails the test through the framework. Steps after the one that throws are
// skipped, which matters where a lambda activates and then sends.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.what();
    }
    return "(no error)";
}

// The order of the members matters. The initializer of log calls dir, so dir has to be constructed
// before it. Destruction runs the other way, so the device is gone before the folder object is.
// Tests that declare their own TVornDevice hide this one and must set the log on it themselves.
struct FilePort : ::testing::Test {
    TempDir dir;
    TVornDevice device;
    std::string log = dir.File("dev.log");
    void SetUp() override { device.SetArqLOG(log); }
    std::vector<std::string> Log() const { return DeviceLogTexts(log); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Files

TEST_F(FilePort, ActivationEmptiesTheFileAndSendsAppendInOrder) {
    struct Case {
        std::string port;  // "%" stands for the folder
        std::string file;
    } cases[] = {
        {"%/saida.txt", "saida.txt"},
        {"FILE:%/saida.prn", "saida.prn"},
        {"file:%/minusculas.prn", "minusculas.prn"},
        {"%/pasta/Saida.TXT", "pasta/Saida.TXT"},
    };
    std::filesystem::create_directory(dir.File("pasta"));
    for (const auto& c : cases) {
        std::string port = c.port;
        // Each port in the table holds exactly one "%". Without one, find would return npos and
        // replace would throw std::out_of_range.
        port.replace(port.find('%'), 1, dir.Path().string());
        const std::string file = dir.File(c.file);
        // The old content is what makes the later check meaningful: a file read back as empty
        // after Ativar must have been emptied by the activation, not merely created.
        GravarArquivoTexto(file, "conteudo anterior", false, false, false);

        TVornDevice device;
        device.SetArqLOG(log);
        device.SetPorta(port);
        EXPECT_EQ(device.DeviceType(), DT::dtFile) << port;
        device.Ativar();
        EXPECT_TRUE(std::filesystem::exists(file)) << port;
        EXPECT_EQ(ReadFile(file), "") << port;
        device.EnviaString("PRIMEIRO\r\n");
        // The length is given because a plain C string would end at the NUL. Seven letters, NUL
        // and ESC make 9 bytes. In the comparison below, 8 letters, CR and LF come first, so 10 +
        // 9 = 19.
        device.EnviaString(std::string("SEGUNDO\0\x1b", 9));
        device.Desativar();
        EXPECT_EQ(ReadFile(file), std::string("PRIMEIRO\r\nSEGUNDO\0\x1b", 19)) << port;
        // The cases share one log, so lines of earlier cases are still in it. The checks stay
        // specific because each case uses a different file name.
        const auto lines = Log();
        EXPECT_TRUE(Contains(lines, "  NomeArq: " + file)) << port;
        EXPECT_TRUE(Contains(lines, "  DeleteFile(" + file + ")")) << port;
    }
}

TEST_F(FilePort, ChunksOfSendBytesCountWithTheirPauses) {
    const std::string file = dir.File("saida.txt");
    device.SetPorta(file);
    device.SetSendBytesCount(2);
    device.SetSendBytesInterval(1);
    device.Ativar();
    device.EnviaString("12345");
    EXPECT_EQ(ReadFile(file), "12345");
    const auto lines = Log();
    // Five bytes in steps of two make the pieces "12", "34" and "5". This path logs the configured
    // size, so even the last piece of one byte appears as 2 and the count is 3. The pause is
    // logged after each piece as well, the last included.
    EXPECT_EQ(Count(lines, "  BytesToSend:2"), 3);
    EXPECT_EQ(Count(lines, "  Sleep(1)"), 3);
    EXPECT_TRUE(Contains(lines, "  TVornDeviceLPT.EnviaString "));
}

TEST_F(FilePort, ThreadModeSendsInPiecesOf256) {
    const std::string file = dir.File("saida.txt");
    device.SetPorta("FILE:" + file);
    device.DeviceLPT().SetUsarThread(true);
    device.Ativar();
    const std::string bytes = AllBytes(600);
    device.EnviaString(bytes);
    EXPECT_EQ(ReadFile(file), bytes);
    const auto lines = Log();
    EXPECT_TRUE(Contains(lines, "  TVornDeviceLPT.EnviaString  - UsarThread"));
    // 600 bytes are 256 + 256 + 88. Unlike the direct path, the thread logs the real length of its
    // last piece.
    EXPECT_EQ(Count(lines, "  BytesToSend:256"), 2);
    EXPECT_EQ(Count(lines, "  BytesToSend:88"), 1);
}

TEST_F(FilePort, SendingThreadCountsWholePieces) {
    const std::string file = dir.File("saida.txt");
    device.SetPorta(file);
    device.Ativar();
    const std::string bytes = AllBytes(600);
    // No start call follows, as the constructor itself sets the sending going. WaitFor has to
    // succeed before the counters and the file are read; otherwise they could be looked at in the
    // middle of the send.
    TVornThreadEnviaLPT thread(&device.DeviceLPT(), bytes);
    ASSERT_TRUE(thread.WaitFor(10000));
    // BytesSent advances by a full 256 for each piece, so three pieces give 768 although the data
    // has 600 bytes. It is no measure of the payload: the file below holds exactly the 600.
    EXPECT_EQ(thread.BytesSent(), 768);
    EXPECT_FALSE(thread.Erro());
    EXPECT_EQ(ReadFile(file), bytes);
}

// The owner is checked in the constructor, on the caller's side, so the exception can be caught
// here. FAIL returns from the test and does not throw, so the handler cannot swallow it.
TEST(SendingThread, RefusesAMissingOwner) {
    try {
        TVornThreadEnviaLPT thread(nullptr, "x");
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Uso Inválido da TVornThreadEnviaLPT");
    }
}

TEST_F(FilePort, UnreachableFileReportsTheFileSystemsWords) {
    // The folders "sem" and "pasta" are not created, so opening the file fails with ENOENT.
    // Activation makes no missing folders.
    const std::string file = dir.File("sem/pasta/saida.prn");
    for (bool stream : {false, true}) {
        TVornDevice device;
        device.SetArqLOG(log);
        device.SetPorta("FILE:" + file);
        device.DeviceLPT().SetUsarStream(stream);
        // The stream mode changes only the exception's class, not its words. Because the class is
        // part of the text looked up in the log, the second round cannot be satisfied by the line
        // the first round left there.
        const std::string expected = std::string(stream ? "EVornStreamError" : "Exception") +
                                     ": Não foi possível abrir o arquivo " + file + ": " + SystemErrorText(ENOENT);
        EXPECT_EQ(ErrorOf([&] { device.Ativar(); }), expected);
        EXPECT_FALSE(device.Ativo());
        EXPECT_TRUE(Contains(Log(), expected)) << "logged before it propagates";
    }
}

// A send that fails after activation raises, in both modes; a thread that
// failed must not pass for a finished send.
TEST_F(FilePort, FailedSendRaisesInBothModes) {
    for (bool thread : {false, true}) {
        // The first round leaves a directory at its path, so the second round needs a name of its
        // own to activate on.
        const std::string file = dir.File(thread ? "t.prn" : "d.prn");
        TVornDevice device;
        device.SetArqLOG(log);
        device.SetPorta(file);
        device.DeviceLPT().SetUsarThread(thread);
        device.Ativar();
        // The failure can only show if the send opens the path again by its name. A descriptor
        // kept since activation would go on writing to the removed file without an error. A
        // directory is used rather than permission bits because those would not stop a test run as
        // root.
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);  // now nothing can open it for writing
        const std::string error = ErrorOf([&] { device.EnviaString("abc"); });
        EXPECT_TRUE(error.starts_with("EVornPortError: Não foi possível abrir o arquivo " + file)) << error;
        EXPECT_TRUE(Contains(Log(), error)) << error;
    }
}

// What a port name may write to. A path that merely holds a slash is most
// likely a slip, so a file with something in it is left alone unless it is
// named as an output file; links are never followed; device nodes are written
// only by their /dev/ names.
TEST(FilePortTargets, OnlyWhatWasNamedForOutputIsWritten) {
    // The type is forced for each case, because the same name can be judged differently:
    // "%/notas.md" is tried both as a file and as a parallel port, and each gives its own refusal.
    enum Tipo { Arquivo, Paralela };
    struct Case {
        const char* port;        // "%" stands for the folder, here and below
        const char* file;        // a file made before the activation, read back after; may be null
        const char* content;     // what that file holds; null: it is not made
        const char* link;        // a symbolic link made in the folder; may be null
        const char* linkTarget;  // where it points
        Tipo tipo;
        // Only a part of the message is kept here. The test itself adds the fixed opening
        // "Exception: Porta <port>: " and requires both.
        const char* error;  // part of the message; empty: activation and send succeed
        // The "\x05" in the table is the single ENQ byte the test sends. Finding it alone proves
        // that the old text was emptied first; had the send been appended to it, the result would
        // be "minhas notas" followed by ENQ.
        const char* after;  // the file afterwards; null: it must not exist
    } cases[] = {
        // A path with something in it, named without FILE: (or .txt), is refused.
        {"%/notas.md", "%/notas.md", "minhas notas", nullptr, nullptr, Arquivo,
         "Porta %/notas.md: o arquivo %/notas.md já existe e não está vazio; nada foi alterado. Para gravar nele de "
         "propósito, apagando o que tem, use a porta FILE:%/notas.md",
         "minhas notas"},
        {"C:\\temp\\saida.prn", nullptr, nullptr, nullptr, nullptr, Arquivo, "", nullptr},
        {"%/notas.md", "%/notas.md", "minhas notas", nullptr, nullptr, Paralela,
         "é um arquivo comum, e uma porta só grava em dispositivos de /dev/; nada foi gravado", "minhas notas"},
        {"%/dev/lp0", "%/dev/lp0", "parece uma porta", nullptr, nullptr, Paralela, "é um arquivo comum",
         "parece uma porta"},
        // Named as an output file: emptied on activation, then written.
        {"FILE:%/notas.md", "%/notas.md", "minhas notas", nullptr, nullptr, Arquivo, "", "\x05"},
        {"%/notas.txt", "%/notas.txt", "minhas notas", nullptr, nullptr, Arquivo, "", "\x05"},
        {"FILE:%/dev/lp0", "%/dev/lp0", "parece uma porta", nullptr, nullptr, Arquivo, "", "\x05"},
        // Nothing to lose: a new file, or an empty one.
        {"%/novo.prn", "%/novo.prn", nullptr, nullptr, nullptr, Arquivo, "", "\x05"},
        {"%/vazio.md", "%/vazio.md", "", nullptr, nullptr, Arquivo, "", "\x05"},
        // Links: neither the file behind one nor a missing one is touched.
        {"%/link", "%/notas.md", "minhas notas", "%/link", "%/notas.md", Arquivo,
         "Porta %/link: %/link é um link simbólico, que não é seguido; nada foi gravado", "minhas notas"},
        {"FILE:%/link", "%/notas.md", "minhas notas", "%/link", "%/notas.md", Arquivo, "é um link simbólico",
         "minhas notas"},
        {"%/link.txt", "%/notas.txt", "minhas notas", "%/link.txt", "%/notas.txt", Arquivo, "é um link simbólico",
         "minhas notas"},
        {"%/link", "%/faltando.md", nullptr, "%/link", "%/faltando.md", Arquivo, "é um link simbólico", nullptr},
        {"%/link", "%/faltando.md", nullptr, "%/link", "%/faltando.md", Paralela, "é um link simbólico", nullptr},
        {"FILE:%/nulo", nullptr, nullptr, "%/nulo", "/dev/null", Arquivo, "é um link simbólico", nullptr},
        // A device reached by a name outside /dev/.
        {"FILE:%/../../../../../../dev/null", nullptr, nullptr, nullptr, nullptr, Arquivo,
         "é um dispositivo de caracteres, não um arquivo comum", nullptr},
        {"%/../../../../../../dev/null", nullptr, nullptr, nullptr, nullptr, Paralela,
         "é um dispositivo de caracteres, e uma porta só grava em dispositivos de /dev/", nullptr},
        // Character devices by their /dev/ names, also through FILE:.
        {"FILE:/dev/null", nullptr, nullptr, nullptr, nullptr, Arquivo, "", nullptr},
        {"/dev/null", nullptr, nullptr, nullptr, nullptr, Paralela, "", nullptr},
        {"/dev/null", nullptr, nullptr, nullptr, nullptr, Arquivo, "", nullptr},
    };
    // Both ways of writing must obey the same rules, so the whole table runs twice. Each run gets
    // a fresh folder, as many cases reuse names such as notas.md and would otherwise meet what an
    // earlier case left.
    for (bool stream : {false, true}) {
        for (const auto& c : cases) {
            TempDir dir;
            // Null becomes an empty string, so absent table entries can be expanded without a
            // check. Every "%" is replaced, not just the first, because one of the messages names
            // the folder several times.
            const auto expand = [&](const char* text) {
                std::string result = text != nullptr ? text : "";
                for (auto at = result.find('%'); at != std::string::npos; at = result.find('%', at + 1))
                    result.replace(at, 1, dir.Path().string());
                return result;
            };
            const std::string port = expand(c.port), file = expand(c.file), link = expand(c.link);
            const std::string note = (stream ? "[stream] " : "") + port;
            // Needed by the "%/dev/lp0" cases: their path has "/dev/" in the middle but does not
            // begin with it, so it must count as an ordinary file and not as a device.
            std::filesystem::create_directory(dir.File("dev"));
            if (c.content != nullptr) GravarArquivoTexto(file, c.content, false, false, false);
            // A symbolic link may point to something that does not exist, which the "faltando.md"
            // cases rely on: following such a link for writing could create the missing target.
            if (c.link != nullptr) {
                ASSERT_EQ(::symlink(expand(c.linkTarget).c_str(), link.c_str()), 0) << note;
            }
            // A Windows-style name lands in the working folder: run there.
            const auto previous = std::filesystem::current_path();
            // The working folder belongs to the whole process. The ASSERT above comes before the
            // change, so leaving early there cannot strand later tests in a temporary folder, and
            // ErrorOf catches the device's errors, so the line that restores it is reached.
            std::filesystem::current_path(dir.Path());

            TVornDevice device;
            device.SetArqLOG(dir.File("dev.log"));
            device.SetPorta(port);
            // The type is set after SetPorta because SetPorta picks one from the name by itself;
            // the other way round, the forced type could be replaced.
            if (c.tipo == Paralela) device.SetDeviceType(DT::dtParallel);
            if (c.tipo == Arquivo) device.SetDeviceType(DT::dtFile);
            device.DeviceLPT().SetUsarStream(stream);
            // All three steps share one action, so a refusal on activation also skips the send.
            // The checks on the file therefore show the effect of the refused activation alone.
            const std::string error = ErrorOf([&] {
                device.Ativar();
                device.EnviaString(ENQ);
                device.Desativar();
            });
            std::filesystem::current_path(previous);

            if (*c.error != '\0') {
                EXPECT_TRUE(error.starts_with("Exception: Porta " + port + ": ")) << note << ": " << error;
                EXPECT_NE(error.find(expand(c.error)), std::string::npos) << note << ": " << error;
                EXPECT_FALSE(device.Ativo()) << note;
                EXPECT_TRUE(Contains(DeviceLogTexts(dir.File("dev.log")), error)) << note << ": logged";
            } else {
                EXPECT_EQ(error, "(no error)") << note;
            }
            if (c.file != nullptr && c.after != nullptr) {
                EXPECT_EQ(ReadFile(file), c.after) << note;
            } else if (c.file != nullptr) {
                EXPECT_FALSE(std::filesystem::exists(file)) << note << ": a missing file was created";
            }
            // The link must still be a link: replacing it with a plain file would keep the target
            // intact but still destroy something the user made.
            if (c.link != nullptr) {
                EXPECT_TRUE(std::filesystem::is_symlink(link)) << note;
            }
        }
    }
}

// A device node named by a path outside /dev/ is refused before it is
// opened, not after: opening a serial port raises its DTR and RTS lines,
// which a scale or a printer may act on. The node is a pseudo-terminal's,
// and inotify tells whether anything opened it.
TEST(FilePortTargets, ADeviceOutsideDevIsRefusedBeforeItIsOpened) {
    // The master side stays open for the whole test, since the node of the other side exists only
    // as long as the pseudo-terminal does. grantpt and unlockpt must come before that side can be
    // opened, which the final check does.
    const TVornFd mestre(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(mestre);
    ASSERT_EQ(::grantpt(mestre.Get()), 0);
    ASSERT_EQ(::unlockpt(mestre.Get()), 0);
    char no[128] = {};
    ASSERT_EQ(::ptsname_r(mestre.Get(), no, sizeof no), 0);
    const TVornFd vigia(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(vigia);
    ASSERT_GE(::inotify_add_watch(vigia.Get(), no, IN_OPEN), 0);
    // Reading takes the waiting events out of the queue, so each call answers only for the time
    // since the one before. The descriptor does not block: with no event, read returns -1 and the
    // answer is false at once.
    const auto aberto = [&] {
        alignas(inotify_event) char eventos[4096];
        return ::read(vigia.Get(), eventos, sizeof eventos) > 0;
    };
    const TempDir dir;
    // Going up from the root stays at the root, so seven ".." steps reach it from any temporary
    // folder up to seven levels deep. What follows is then the node's own absolute path, giving a
    // name that does not start with /dev/ but leads to the device.
    const std::string caminho = dir.Path().string() + "/../../../../../../.." + no;
    const struct {
        std::string porta;
        DT tipo;
        const char* motivo;
    } casos[] = {
        {caminho, DT::dtParallel, "é um dispositivo de caracteres, e uma porta só grava em dispositivos de /dev/"},
        {"FILE:" + caminho, DT::dtFile, "é um dispositivo de caracteres, não um arquivo comum"},
    };
    for (const auto& c : casos) {
        for (const bool stream : {false, true}) {
            TVornDevice device;
            device.SetPorta(c.porta);
            device.SetDeviceType(c.tipo);
            device.DeviceLPT().SetUsarStream(stream);
            const std::string error = ErrorOf([&] {
                device.Ativar();
                device.EnviaString(ENQ);
            });
            EXPECT_NE(error.find(c.motivo), std::string::npos) << c.porta << ": " << error;
            EXPECT_FALSE(device.Ativo()) << c.porta;
            // The check stands inside both loops, so an unwanted open is blamed on the exact port
            // and mode that caused it.
            EXPECT_FALSE(aberto()) << c.porta << ": the node was opened before it was refused";
        }
    }
    // The watch does see an open, so the checks above can fail.
    const TVornFd escravo(::open(no, O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(escravo);
    EXPECT_TRUE(aberto());
}

// The name is judged on every send, not only on activation: a link put in
// place of the file afterwards is not followed.
TEST_F(FilePort, SendDoesNotFollowALinkPutInPlaceLater) {
    const std::string file = dir.File("saida.prn");
    const std::string notes = dir.File("notas.md");
    GravarArquivoTexto(notes, "minhas notas", false, false, false);
    device.SetPorta(file);
    device.Ativar();
    device.EnviaString("A");
    // The first send must work, to show that the later refusal comes from the link and not from
    // the port as such.
    ASSERT_EQ(ReadFile(file), "A");
    ASSERT_TRUE(std::filesystem::remove(file));
    ASSERT_EQ(::symlink(notes.c_str(), file.c_str()), 0);
    const std::string error = ErrorOf([&] { device.EnviaString("B"); });
    // The words are those of a refusal on activation, but the class differs: a send raises
    // EVornPortError where activation raises a plain Exception. The text is compared whole, so
    // both parts are pinned.
    EXPECT_EQ(error, "EVornPortError: Porta " + file + ": " + file +
                         " é um link simbólico, que não é seguido; nada foi gravado. Indique o próprio arquivo");
    EXPECT_EQ(ReadFile(notes), "minhas notas");
}

// A plain file that lives under /dev/ (a tmpfs) is not a device: not even
// FILE: writes it.
TEST(FilePortTargets, PlainFileUnderDevIsNotWritten) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
    char modelo[] = "/dev/shm/vornbal-test-XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X's in the array, so the path
    // can only be copied from it afterwards.
    const TVornFd fd(::mkstemp(modelo));
    ASSERT_TRUE(fd);
    const std::string path = modelo;
    // The file lies outside any TempDir, so nothing else would remove it. The destructor runs on
    // every way out of the test, including the early return of a failed ASSERT.
    struct Remover {
        std::string path;
        ~Remover() { ::unlink(path.c_str()); }
    } remover{path};
    ASSERT_EQ(::write(fd.Get(), "dados", 5), 5);
    for (const std::string& port : {"FILE:" + path, path}) {
        TVornDevice device;
        device.SetPorta(port);
        // The bare path may be given another type by its name alone. Forcing dtFile makes both
        // spellings go through the file rules, so one expected message fits both.
        if (device.DeviceType() != DT::dtFile) device.SetDeviceType(DT::dtFile);
        const std::string error = ErrorOf([&] { device.Ativar(); });
        EXPECT_EQ(error, "Exception: Porta " + port + ": " + path +
                             " é um arquivo comum, não um dispositivo de caracteres; nada foi gravado")
            << port;
        EXPECT_EQ(ReadFile(path), "dados") << port;
    }
}

// A FIFO with a reader that never reads: the target stops taking bytes.
struct StalledTarget : FilePort {
    std::string fifo = dir.File("impressora");
    TVornFd reader;
    // The base SetUp is called first because it sets the log; overriding it without that call
    // would leave the log checks with nothing to read.
    void SetUp() override {
        FilePort::SetUp();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Without O_NONBLOCK, opening a FIFO for reading waits for a writer and the test would
        // hang here. The reader must then stay open: with no reader left, a write fails at once
        // with a broken pipe and does not stall, which is the case under test.
        reader = TVornFd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader);
        device.SetPorta("FILE:" + fifo);
        device.SetTimeOutMilissegundos(500);
    }
};

// Activation empties plain files only, so a FIFO is kept and no DeleteFile line is logged. The
// 200000 bytes are well over the 65536 a Linux pipe holds by default, so the direct send gets
// stuck part of the way and ends after the 500 ms set in SetUp, which the message quotes.
TEST_F(StalledTarget, ActivationKeepsANonPlainFileAndDirectSendTimesOut) {
    device.Ativar();
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO must not be replaced by a plain file";
    EXPECT_FALSE(Contains(Log(), "  DeleteFile(" + fifo + ")"));
    const std::string error = ErrorOf([&] { device.EnviaString(std::string(200000, 'x')); });
    EXPECT_EQ(error, "EVornPortError: Tempo esgotado ao escrever em " + fifo + " (500 ms)");
}

// The same stalled target ends differently here: the error is a plain Exception, it names the port
// as it was set, with "FILE:", and it ends in a space. The direct mode names the path and the
// time-out.
TEST_F(StalledTarget, ThreadModeGivesUpWhenNoPieceGetsThrough) {
    device.DeviceLPT().SetUsarThread(true);
    device.Ativar();
    const std::string error = ErrorOf([&] { device.EnviaString(std::string(200000, 'x')); });
    EXPECT_EQ(error, "Exception: Erro gravando em: FILE:" + fifo + " ");
    // Something got through before the pipe filled up.
    char byte = 0;
    // The reader does not block, so an empty pipe would give -1 or 0 here, not a wait. Getting one
    // byte shows that the first pieces did arrive before the thread gave up.
    EXPECT_EQ(::read(reader.Get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
}

// ---------------------------------------------------------------------------
// Parallel ports

TEST(ParallelPort, PortNamesMapToTheirDevices) {
    // LPT ports count from 1 and the device nodes from 0, so LPT10 becomes /dev/lp9. LPT0 would
    // have no node and is left as it is, like names without a number. "FILE:" in any case is cut
    // off and the rest is not mapped, so FILE:LPT1 means a plain file called LPT1.
    const std::pair<std::string, std::string> cases[] = {
        {"LPT1", "/dev/lp0"},   {"LPT10", "/dev/lp9"},    {"/dev/lp2", "/dev/lp2"}, {"LPT", "LPT"},
        {"LPTX", "LPTX"},       {"LPT0", "LPT0"},         {"FILE:LPT1", "LPT1"},    {"file:/tmp/a", "/tmp/a"},
        {"saida.txt", "saida.txt"},
    };
    for (const auto& [port, path] : cases) EXPECT_EQ(TVornDeviceLPT::NomeArqPorta(port), path) << port;
}

// A port is opened, never created: a missing device is refused and no plain
// file takes its place.
TEST(ParallelPort, MissingPortIsRefusedAndNotCreated) {
    TempDir dir;
    const std::string path = dir.File("lp9");
    for (bool stream : {false, true}) {
        TVornDevice device;
        device.SetPorta(path);
        // The type decides the outcome: activated as dtFile, a missing path is simply created, as
        // the "novo.prn" case above shows.
        device.SetDeviceType(DT::dtParallel);
        device.DeviceLPT().SetUsarStream(stream);
        EXPECT_EQ(ErrorOf([&] { device.Ativar(); }),
                  std::string(stream ? "EVornStreamError" : "Exception") + ": Porta " + path + " não acessível");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(ParallelPort, WritesToTheDevice) {
    TempDir dir;
    const std::string path = dir.File("lp0");
    // A FIFO stands in for the printer. It is no plain file, so the rule that refuses those
    // outside /dev/ lets it through, and what arrives can be read back. The reader is opened first
    // and without blocking, so neither side waits for the other.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    TVornFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    TVornDevice device;
    device.SetPorta(path);
    device.SetDeviceType(DT::dtParallel);
    device.Ativar();
    device.EnviaString(std::string("\x1b@TEXTO\n", 8));
    char buffer[64] = {};
    // ESC, "@", five letters and LF make 8 bytes. One read that does not block is enough, because
    // the send has already returned and its bytes are waiting in the pipe.
    EXPECT_EQ(::read(reader.Get(), buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), std::string("\x1b@TEXTO\n", 8));
}

// ---------------------------------------------------------------------------
// Spooler, against a fake

namespace {

// Answers from the values a test puts in printers and reply, and records what it was asked. It
// does not check a document's printer against the list, and it records the document even when the
// reply is a failure. With the default reply a send counts as accepted.
struct FakeSpooler : IVornSpooler {
    TVornImpressoras printers;
    TVornEnvioSpooler reply;
    struct Document {
        std::string printer, name, bytes;
    };
    std::vector<Document> documents;
    std::vector<int> deadlines;  // of every call, in order

    TVornImpressoras Impressoras(int deadlineMs) override {
        deadlines.push_back(deadlineMs);
        return printers;
    }
    TVornEnvioSpooler ImprimirRaw(const std::string& printer, const std::string& name, std::string_view bytes,
                                  int deadlineMs) override {
        deadlines.push_back(deadlineMs);
        documents.push_back({printer, name, std::string(bytes)});
        return reply;
    }
};

struct FakeSpoolerTest : ::testing::Test {
    TempDir dir;
    TVornDevice device;
    // Borrowed, not owned: the device's raw transport owns the fake once SetSpooler has it. The
    // pointer is taken before the move and is good only until another spooler is set.
    FakeSpooler* spooler = nullptr;
    void SetUp() override {
        auto fake = std::make_unique<FakeSpooler>();
        spooler = fake.get();
        device.DeviceRaw().SetSpooler(std::move(fake));
        device.SetArqLOG(dir.File("dev.log"));
    }
};

}  // namespace

// The rules the table pins: case is ignored, but the document goes out under the list's own
// spelling. A network name matches by its last part, not by its server. "*" takes the default
// printer, or the first one if the index is -1. A named printer that is not found is an error,
// even when a default exists.
TEST_F(FakeSpoolerTest, EachPortNameChoosesItsPrinter) {
    struct Case {
        const char* port;
        std::vector<std::string> printers;
        int defaultPrinter;
        std::string chosen;  // empty: activation fails with `error`
        std::string error;
    } cases[] = {
        {"RAW:EPSON", {"Zebra", "epson"}, -1, "epson", ""},
        {"raw:Zebra", {"Zebra", "epson"}, -1, "Zebra", ""},
        {"RAW:EPSON", {"Zebra", "\\\\servidor\\Epson"}, -1, "\\\\servidor\\Epson", ""},
        {"RAW:servidor", {"\\\\servidor\\Epson"}, -1, "", "Impressora não encontrada [servidor]"},
        {"RAW:Inexistente", {"Zebra"}, 0, "", "Impressora não encontrada [Inexistente]"},
        {"*", {"Zebra", "epson"}, 1, "epson", ""},
        {"*", {"Zebra", "epson"}, -1, "Zebra", ""},
        {"*", {}, -1, "", "Erro Nenhuma impressora Padrão foi detectada"},
        {"ZEBRA", {"Zebra"}, -1, "Zebra", ""},  // an installed printer's own name
    };
    for (const auto& c : cases) {
        // The list has to be in place before SetPorta, because a bare name such as ZEBRA is
        // recognized as a printer by looking it up at that moment.
        spooler->printers = {c.printers, c.defaultPrinter};
        spooler->documents.clear();
        device.SetPorta("NULL");
        device.SetPorta(c.port);
        EXPECT_EQ(device.DeviceType(), DT::dtRawPrinter) << c.port;
        if (c.chosen.empty()) {
            EXPECT_EQ(ErrorOf([&] { device.Ativar(); }), "Exception: " + c.error) << c.port;
            EXPECT_FALSE(device.Ativo());
            continue;
        }
        device.Ativar();
        device.EnviaString("^XA^XZ");
        device.Desativar();
        ASSERT_EQ(spooler->documents.size(), 1u) << c.port;
        EXPECT_EQ(spooler->documents[0].printer, c.chosen) << c.port;
        EXPECT_EQ(spooler->documents[0].bytes, "^XA^XZ") << c.port;
    }
}

// The name is read on each send, so a change takes effect while the port is active. Blanks around
// it are cut off: "  Etiqueta 1 " is sent as "Etiqueta 1".
TEST_F(FakeSpoolerTest, DocumentNameDefaultsToTheDeviceClass) {
    spooler->printers = {{"Zebra"}, 0};
    device.SetPorta("RAW:Zebra");
    device.Ativar();
    device.EnviaString("a");
    device.SetNomeDocumento("  Etiqueta 1 ");
    device.EnviaString("b");
    ASSERT_EQ(spooler->documents.size(), 2u);
    EXPECT_EQ(spooler->documents[0].name, "TVornDevice");
    EXPECT_EQ(spooler->documents[1].name, "Etiqueta 1");
}

TEST_F(FakeSpoolerTest, RefusedDocumentIsAnError) {
    spooler->printers = {{"Zebra"}, 0};
    device.SetPorta("RAW:Zebra");
    device.Ativar();
    // Set after activation, which asks only for the list of printers, so the refusal meets the
    // document itself. The spooler's own words end up in the message.
    spooler->reply = {TVornResultadoSpooler::Falha, "Printer not accepting jobs"};
    const std::string error = ErrorOf([&] { device.EnviaString("a"); });
    EXPECT_EQ(error, "Exception: Erro enviando para a impressora [Zebra]: Printer not accepting jobs");
    EXPECT_TRUE(Contains(DeviceLogTexts(dir.File("dev.log")), error));
    // A printer removed after activation.
    spooler->reply = {TVornResultadoSpooler::ImpressoraNaoEncontrada, "not found"};
    // This result is told apart from other failures: the spooler's "not found" is dropped and the
    // user reads the same sentence as when activation cannot find the printer.
    EXPECT_EQ(ErrorOf([&] { device.EnviaString("a"); }), "Exception: Impressora não encontrada [Zebra]");
}

TEST_F(FakeSpoolerTest, ListsRawPortsInTheSpoolersOrder) {
    spooler->printers = {{"Zebra", "Epson TM-T20"}, 1};
    // Ports are added to the caller's list, which keeps what it had. The default printer is not
    // moved to the front: index 1 is Epson, yet Zebra still comes first.
    std::vector<std::string> ports{"COM1"};
    device.AcharPortasRAW(ports);
    EXPECT_EQ(ports, (std::vector<std::string>{"COM1", "RAW:Zebra", "RAW:Epson TM-T20"}));
    spooler->printers = {};
    ports.clear();
    device.AcharPortasRAW(ports);
    EXPECT_TRUE(ports.empty());
}

TEST_F(FakeSpoolerTest, ReadsNothing) {
    spooler->printers = {{"Zebra"}, 0};
    device.SetPorta("RAW:Zebra");
    device.Ativar();
    // A raw printer port has nothing to read, so both calls return empty-handed without an error,
    // and neither of them sends a document.
    EXPECT_EQ(device.LeString(5000, 0, ""), "");
    EXPECT_EQ(device.BytesParaLer(), 0);
    EXPECT_TRUE(spooler->documents.empty());
}

// Each spooler call is bounded: listings and the printer-name rule by a
// fixed limit, activation and sending by the device's time-out (with a
// floor), one deadline for the lookup and the document of a send.
TEST_F(FakeSpoolerTest, EachCallCarriesItsDeadline) {
    spooler->printers = {{"Zebra"}, 0};
    std::vector<std::string> ports;
    device.AcharPortasRAW(ports);
    // XYZ fits no known form of port name, so the spooler has to be asked whether it is a printer.
    // That question is the second 2000 in the list; the listing above is the first.
    EXPECT_EQ(device.DeduzirTipoPorta("XYZ"), DT::dtNenhum);
    EXPECT_EQ(spooler->deadlines, (std::vector<int>{2000, 2000}));

    struct Case {
        int timeoutMs;
        int expected;
    } cases[] = {{5000, 5000}, {100, 1000}};
    for (const auto& c : cases) {
        spooler->deadlines.clear();
        device.SetPorta("NULL");
        device.SetTimeOutMilissegundos(c.timeoutMs);
        device.SetPorta("RAW:Zebra");  // an explicit printer name asks nothing
        EXPECT_TRUE(spooler->deadlines.empty()) << c.timeoutMs;
        device.Ativar();
        device.EnviaString("x");
        device.Desativar();
        // One call comes from the activation's lookup and two from the send, its own lookup and
        // then the document. Deactivation asks nothing. The third value is the time left over
        // after the lookup, so it can only be checked as a range.
        ASSERT_EQ(spooler->deadlines.size(), 3u) << c.timeoutMs;
        EXPECT_EQ(spooler->deadlines[0], c.expected) << "activation";
        EXPECT_EQ(spooler->deadlines[1], c.expected) << "lookup before the document";
        EXPECT_GT(spooler->deadlines[2], 0) << "the document gets what is left";
        EXPECT_LE(spooler->deadlines[2], c.expected) << "the document gets what is left";
    }
}

// A spooler that does not answer in time is an error on every path that
// asks it, logged, and the device is left inactive.
TEST_F(FakeSpoolerTest, SpoolerErrorReachesTheCallerLogged) {
    struct Mute : IVornSpooler {
        TVornImpressoras Impressoras(int) override { throw Exception("O spooler de impressão em x não respondeu"); }
        TVornEnvioSpooler ImprimirRaw(const std::string&, const std::string&, std::string_view, int) override {
            return {};
        }
    };
    // Setting this spooler gives up the fake from SetUp, so the fixture's pointer must not be used
    // from here on.
    device.DeviceRaw().SetSpooler(std::make_unique<Mute>());
    const std::string expected = "Exception: O spooler de impressão em x não respondeu";
    std::vector<std::string> ports;
    EXPECT_EQ(ErrorOf([&] { device.AcharPortasRAW(ports); }), expected);
    EXPECT_EQ(ErrorOf([&] { device.SetPorta("XYZ"); }), expected);
    EXPECT_EQ(ErrorOf([&] {
                  device.SetPorta("RAW:Zebra");
                  device.Ativar();
              }),
              expected);
    EXPECT_FALSE(device.Ativo());
    // One line for each of the three paths. Counting, and not just searching, also catches an
    // error logged twice on its way up. Setting RAW:Zebra asks nothing, so the third line comes
    // from the activation.
    EXPECT_EQ(Count(DeviceLogTexts(dir.File("dev.log")), expected), 3);
}

// ---------------------------------------------------------------------------
// Spooler, the CUPS client against peers that never answer

namespace {

// Only tries whether the library can be loaded. RTLD_NOW resolves its symbols at once, so a broken
// installation counts as missing here and does not fail later at a first call.
bool CupsClientHere() {
    void* cups = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (cups == nullptr) return false;
    ::dlclose(cups);
    return true;
}

// Points the CUPS client at a server for the life of the object.
class CupsServer {
public:
    // The environment belongs to the whole process and is inherited by programs started meanwhile,
    // so the command-line tests are pointed at the same server. The old value is copied before
    // setenv, which may invalidate the pointer getenv returned.
    explicit CupsServer(const std::string& server) {
        if (const char* before = std::getenv("CUPS_SERVER")) fs_before = before;
        ::setenv("CUPS_SERVER", server.c_str(), 1);
    }
    ~CupsServer() {
        // An optional keeps "was not set" apart from "was set to nothing", so the destructor
        // restores exactly the state it found.
        if (fs_before)
            ::setenv("CUPS_SERVER", fs_before->c_str(), 1);
        else
            ::unsetenv("CUPS_SERVER");
    }
    // A copy would restore the variable a second time, possibly while the first object is still in
    // use.
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

private:
    std::optional<std::string> fs_before;
};

// A listening socket nobody ever reads from: the kernel completes every
// connection and the requests go unanswered.
struct MuteSpooler {
    // The server is mute only as long as this descriptor is open. Once it is closed, connections
    // are refused, which is a different case with a different message.
    TVornFd socket;
    std::string server;  // as CUPS_SERVER names it
    std::string where;   // as the messages name it
};

MuteSpooler MuteUnixSpooler(const TempDir& dir) {
    MuteSpooler mute;
    mute.server = mute.where = dir.File("cups.sock");
    mute.socket = TVornFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", mute.server.c_str());
    // ADD_FAILURE is used because the ASSERT macros return without a value and so do not fit a
    // function that returns one. The queue of 64 leaves room for the connections a test makes, as
    // most of the tests accept none.
    if (!mute.socket || ::bind(mute.socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(mute.socket.Get(), 64) != 0)
        ADD_FAILURE() << "cannot listen on " << mute.server;
    return mute;
}

MuteSpooler MuteTcpSpooler() {
    MuteSpooler mute;
    // The port is left at zero, so the kernel picks a free one and parallel runs do not collide.
    // getsockname has to follow bind to learn which one it was.
    mute.socket = TVornFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!mute.socket || ::bind(mute.socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(mute.socket.Get(), 64) != 0 ||
        ::getsockname(mute.socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ADD_FAILURE() << "cannot listen on the loopback";
    mute.server = mute.where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    return mute;
}

// Generous: the limits are 2 s and the device's time-out; a busy machine
// may add a lot, a spooler wait without a deadline adds minutes.
constexpr long long kGenerousMs = 15000;

}  // namespace

// The parameter chooses the transport, true for TCP and false for a Unix socket. Members are
// destroyed from the last to the first: the device goes first, then the environment is restored,
// and only then does the socket close, so the device does not outlive its mute server.
class SpoolerWithoutAnswer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!CupsClientHere()) GTEST_SKIP() << "no CUPS client library here";
        mute = GetParam() ? MuteTcpSpooler() : MuteUnixSpooler(dir);
        server = std::make_unique<CupsServer>(mute.server);
        device.SetArqLOG(dir.File("dev.log"));
    }
    std::string Expected(int ms) const {
        return "O spooler de impressão em " + mute.where + " não respondeu em " + std::to_string(ms) + " ms";
    }
    TempDir dir;
    MuteSpooler mute;
    std::unique_ptr<CupsServer> server;
    TVornDevice device;
};

TEST_P(SpoolerWithoutAnswer, EveryCallEndsWithAClearMessage) {
    struct Case {
        const char* what;
        std::function<void(TVornDevice&)> call;
        int deadlineMs;
    } cases[] = {
        {"listing", [](TVornDevice& d) { std::vector<std::string> p; d.AcharPortasRAW(p); }, 2000},
        {"name rule", [](TVornDevice& d) { d.SetPorta("XYZ"); }, 2000},
        {"activation", [](TVornDevice& d) {
             d.SetTimeOutMilissegundos(1500);
             d.SetPorta("RAW:Zebra");
             d.Ativar();
         }, 1500},
    };
    for (const auto& c : cases) {
        device.SetPorta("NULL");
        const long long start = AgoraMs();
        const std::string error = ErrorOf([&] { c.call(device); });
        // The message only claims a deadline; the clock shows that the wait really ended. Both are
        // needed, since the number in the text could be right even after a much longer wait.
        EXPECT_LT(AgoraMs() - start, kGenerousMs) << c.what;
        EXPECT_EQ(error, "Exception: " + Expected(c.deadlineMs)) << c.what;
        EXPECT_TRUE(Contains(DeviceLogTexts(dir.File("dev.log")), error)) << c.what;
        EXPECT_FALSE(device.Ativo()) << c.what;
    }
}

TEST_P(SpoolerWithoutAnswer, ADocumentEndsWithAClearMessage) {
    // Calls the client directly, without a device. Here a silent spooler is reported in the
    // returned result and not thrown, unlike in a listing.
    const auto spooler = CriarSpoolerCups();
    const long long start = AgoraMs();
    const TVornEnvioSpooler sent = spooler->ImprimirRaw("Zebra", "TVornDevice", "^XA^XZ", 1200);
    EXPECT_LT(AgoraMs() - start, kGenerousMs);
    EXPECT_EQ(sent.Resultado, TVornResultadoSpooler::Falha);
    EXPECT_EQ(sent.Mensagem, Expected(1200));
}

// A listing is whole but for the printers, and says so: it exits 0. A read
// of a port only the spooler could name fails.
TEST_P(SpoolerWithoutAnswer, TheCommandLineEndsWithAClearMessage) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"read", "-m", "0", "-p", "XYZ"}, 2, Expected(2000)},
        {{"ports"}, 0, "vornbal: printers could not be listed: " + Expected(2000) + "\n"},
    };
    for (const auto& c : cases) {
        // The program itself gets twice the generous limit, 30 s, so a hang ends the test and not
        // the whole run.
        const TResultado result = Vornbal(c.arguments, static_cast<int>(2 * kGenerousMs));
        EXPECT_EQ(result.status, c.status) << c.arguments[0] << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments[0] << ": " << result.err;
        // The C++ runtime prints this word when an exception leaves main uncaught, so finding it
        // would mean the error was not handled.
        EXPECT_EQ(result.err.find("terminate"), std::string::npos) << c.arguments[0] << ": " << result.err;
    }
}

// A plain name is asked of the spooler once: a read that fails on it does
// not wait for the silent spooler a second time while wording its error.
// Each question is a connection of its own, left in the listener's queue.
TEST_P(SpoolerWithoutAnswer, APlainNameIsAskedOnce) {
    // Connections stay in the listener's queue even after the client has left, so they can be
    // counted once the program has ended. Accepting them also empties the queue, and each call
    // counts only what came since the one before: first 1, then 0 for the detection.
    const auto perguntas = [&] {
        int n = 0;
        pollfd p{mute.socket.Get(), POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
            const TVornFd conexao(::accept4(mute.socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conexao) break;
            ++n;
        }
        return n;
    };
    const TResultado read = Vornbal({"read", "-m", "0", "-p", "XYZ"}, static_cast<int>(2 * kGenerousMs));
    EXPECT_EQ(read.status, 2) << read.err;
    EXPECT_NE(read.err.find(Expected(2000)), std::string::npos) << read.err;
    EXPECT_EQ(perguntas(), 1) << read.err;
    // Detection takes serial and TCP ports only, both known by their names.
    const TResultado detect = Vornbal({"detect", "-p", "XYZ"}, static_cast<int>(2 * kGenerousMs));
    EXPECT_NE(detect.err.find("'XYZ' is no serial or TCP port"), std::string::npos) << detect.err;
    EXPECT_EQ(perguntas(), 0) << detect.err;
}

INSTANTIATE_TEST_SUITE_P(Spooler, SpoolerWithoutAnswer, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Tcp" : "UnixSocket"); });

// No spooler at all is not an error: there are no printers, at once.
TEST(SpoolerAbsent, NoPrintersAndNoWait) {
    if (!CupsClientHere()) GTEST_SKIP() << "no CUPS client library here";
    TempDir dir;
    // Two ways of having no server: a socket path that does not exist, and a loopback port where
    // normally nothing listens. Both fail at once on connecting, unlike the mute servers, which
    // accept and stay silent.
    for (const std::string& where : {dir.File("nenhum.sock"), std::string("127.0.0.1:1")}) {
        const CupsServer server(where);
        TVornDevice device;
        const long long start = AgoraMs();
        std::vector<std::string> ports;
        device.AcharPortasRAW(ports);
        EXPECT_TRUE(ports.empty()) << where;
        EXPECT_EQ(device.DeduzirTipoPorta("XYZ"), DT::dtNenhum) << where;
        EXPECT_LT(AgoraMs() - start, 5000) << where << ": a refused connection is no reason to wait";
        const auto sent = CriarSpoolerCups()->ImprimirRaw("Zebra", "TVornDevice", "x", 1000);
        // Without a server nobody can say whether the queue exists, so the result is a general
        // failure and not ImpressoraNaoEncontrada.
        EXPECT_EQ(sent.Resultado, TVornResultadoSpooler::Falha) << where;
        EXPECT_TRUE(sent.Mensagem.starts_with("O spooler de impressão em " + where + " não está disponível"))
            << sent.Mensagem;
    }
}

// ---------------------------------------------------------------------------
// Spooler, against a real cupsd

namespace {

// An unset variable and an empty one look the same to the callers, so setting VORNBAL_REQUIRE_CUPS
// to nothing does not demand a scheduler.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Skips without the test scheduler, unless the run requires it (CI).
#define REQUIRE_TEST_CUPSD()                                                                              \
    do {                                                                                                  \
        if (Env("VORNBAL_CUPS_PRINTER").empty()) {                                                        \
            if (!Env("VORNBAL_REQUIRE_CUPS").empty())                                                     \
                FAIL() << "VORNBAL_REQUIRE_CUPS is set but no test cupsd was started";                    \
            GTEST_SKIP() << "no test cupsd: run scripts/test, or source scripts/cups-test-env and call "   \
                            "vornbal_cups_start first";                                                   \
        }                                                                                                 \
    } while (0)

// Listens where a test printer's device (socket://127.0.0.1:<port>) sends.
class PrinterListener {
public:
    // A constructor can return no result and the ASSERT macros do not work in one, so failure is
    // kept in a flag that the test must check through Ok. SO_REUSEADDR lets a repeated run bind
    // the same fixed port while connections of the last run are still winding down.
    explicit PrinterListener(int port) {
        fs_socket = TVornFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int yes = 1;
        ::setsockopt(fs_socket.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fs_ok = fs_socket && ::bind(fs_socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fs_socket.Get(), 4) == 0;
    }
    bool Ok() const { return fs_ok; }

    // The bytes of one job: one connection, read until the spooler closes it.
    std::string Receive(int timeoutMs) {
        // One deadline covers both the wait for the connection and all the reads, so a job that
        // trickles in cannot stretch the time-out with every piece.
        const long long deadline = AgoraMs() + timeoutMs;
        pollfd p{fs_socket.Get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return "(no connection)";
        TVornFd connection(::accept4(fs_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::string received;
        char buffer[4096];
        for (long long left = deadline - AgoraMs(); left > 0; left = deadline - AgoraMs()) {
            pollfd q{connection.Get(), POLLIN, 0};
            if (::poll(&q, 1, static_cast<int>(left)) != 1) break;
            const ssize_t n = ::read(connection.Get(), buffer, sizeof buffer);
            if (n <= 0) return received;
            received.append(buffer, static_cast<std::size_t>(n));
            // A job that does not end is cut off after a million bytes. It then gets the same
            // suffix as a time-out, so an unfinished job cannot equal the expected bytes.
            if (received.size() > 1000000) break;
        }
        return received + "(no end of job)";
    }

private:
    TVornFd fs_socket;
    bool fs_ok = false;
};

struct CupsCase {
    const char* name;
    const char* printerVariable;  // the printer the port names
    const char* portVariable;     // where its device sends
    bool viaDefault;              // port "*"
};

// Lets the test framework show a case by its name; without it, a failure would print the struct's
// raw bytes. It has to be in the namespace of CupsCase to be found.
void PrintTo(const CupsCase& c, std::ostream* out) { *out << c.name; }

}  // namespace

class CupsPrinter : public ::testing::TestWithParam<CupsCase> {};

TEST_P(CupsPrinter, ListenerReceivesExactlyTheBytesSent) {
    // The macro skips or fails by returning from the function it stands in, so it must be used in
    // the test body itself, before the variables that only the test scheduler sets are read.
    REQUIRE_TEST_CUPSD();
    // The listener must be there before the send, as the print queue connects to it by itself as
    // soon as it processes the job.
    PrinterListener listener(std::atoi(Env(GetParam().portVariable).c_str()));
    ASSERT_TRUE(listener.Ok()) << "cannot listen on port " << Env(GetParam().portVariable);
    TempDir dir;
    TVornDevice device;
    device.SetArqLOG(dir.File("dev.log"));
    device.SetPorta(GetParam().viaDefault ? "*" : "RAW:" + Env(GetParam().printerVariable));
    ASSERT_EQ(device.DeviceType(), DT::dtRawPrinter);
    device.Ativar();
    // 3000 bytes take in every byte value at least eleven times. Since the received job is
    // compared whole, a filter in the queue that changes, adds or drops anything would show.
    const std::string bytes = std::string("\x1b@") + AllBytes(3000) + "\x1dV\x00";
    device.EnviaString(bytes);
    EXPECT_EQ(listener.Receive(60000), bytes);
}

// In the default case the port is "*", so the printer's variable does not choose the queue. Only
// the port listened on tells whether the job went to the default printer.
INSTANTIATE_TEST_SUITE_P(
    Spooler, CupsPrinter,
    ::testing::Values(CupsCase{"ByName", "VORNBAL_CUPS_PRINTER", "VORNBAL_CUPS_PORT", false},
                      CupsCase{"DefaultPrinter", "VORNBAL_CUPS_DEFAULT_PRINTER", "VORNBAL_CUPS_DEFAULT_PORT", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CupsSpooler, ListsTheInstalledPrintersAndKnowsTheirNames) {
    REQUIRE_TEST_CUPSD();
    TVornDevice device;
    std::vector<std::string> ports;
    device.AcharPortasRAW(ports);
    for (const char* variable : {"VORNBAL_CUPS_PRINTER", "VORNBAL_CUPS_DEFAULT_PRINTER"}) {
        const std::string name = Env(variable);
        EXPECT_TRUE(Contains(ports, "RAW:" + name)) << name;
        // An installed printer's own name, in any case, is a spooler port.
        std::string lower = name;
        // The parameter is an unsigned char because tolower is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(device.DeduzirTipoPorta(lower), DT::dtRawPrinter) << lower;
    }
}

TEST(CupsSpooler, UnknownPrinterFailsOnActivation) {
    REQUIRE_TEST_CUPSD();
    TVornDevice device;
    device.SetPorta("RAW:Inexistente");
    EXPECT_EQ(ErrorOf([&] { device.Ativar(); }), "Exception: Impressora não encontrada [Inexistente]");
    EXPECT_FALSE(device.Ativo());
}

// The document goes to the spooler by its queue's name alone: a queue that
// is not there is told apart from other failures.
TEST(CupsSpooler, DocumentForAMissingQueueSaysSo) {
    REQUIRE_TEST_CUPSD();
    // Going straight to the client skips the lookup a device makes on activation, which would have
    // refused this name before any document was sent.
    const TVornEnvioSpooler sent = CriarSpoolerCups()->ImprimirRaw("Inexistente", "TVornDevice", "x", 10000);
    EXPECT_EQ(sent.Resultado, TVornResultadoSpooler::ImpressoraNaoEncontrada) << sent.Mensagem;
}

TEST(CupsSpooler, PrinterRefusingJobsIsAnError) {
    REQUIRE_TEST_CUPSD();
    const std::string printer = Env("VORNBAL_CUPS_REJECTING_PRINTER");
    TVornDevice device;
    device.SetPorta("RAW:" + printer);
    // Activation succeeds because the queue is installed and therefore listed; that it accepts no
    // jobs comes out only with the first document. The reason after the colon is the scheduler's
    // own wording, so only the beginning is compared.
    device.Ativar();
    const std::string error = ErrorOf([&] { device.EnviaString("x"); });
    EXPECT_TRUE(error.starts_with("Exception: Erro enviando para a impressora [" + printer + "]: ")) << error;
}
