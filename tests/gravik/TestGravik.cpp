// The test program's window, driven as an operator drives it: against the
// vornbal-sim simulator on a pseudo-terminal, the null port, or a scripted
// channel behind the hook port. Each state's screenshot is saved under the
// build folder (gravik-screenshots/) for a person to look at.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/Gravik1.h"
#include "app/VornQtTimer.h"
#include "scale/VornBAL.h"
#include "util/VornUtil.h"

using namespace vornbal;

namespace {

const QString kSim = QStringLiteral(VORNBAL_BIN_DIR "/vornbal-sim");
const QString kCapturas = QStringLiteral(GRAVIK_CAPTURAS_DIR);

// A simulated scale on a pseudo-terminal: its port is the first line it
// prints; commands go to its standard input.
class TSimulador {
public:
    explicit TSimulador(const QStringList& argumentos) {
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert("LC_ALL", "C");
        fs_processo.setProcessEnvironment(ambiente);
        fs_processo.start(kSim, argumentos + QStringList{"--pty"});
        if (!fs_processo.waitForStarted(5000)) throw std::runtime_error("vornbal-sim did not start");
        const QDeadlineTimer prazo(5000);
        while (!fs_processo.canReadLine() && !prazo.hasExpired())
            if (!fs_processo.waitForReadyRead(static_cast<int>(prazo.remainingTime()))) break;
        if (!fs_processo.canReadLine())
            throw std::runtime_error("vornbal-sim printed no port: " + fs_processo.readAllStandardError().toStdString());
        fs_porta = QString::fromLocal8Bit(fs_processo.readLine()).trimmed();
    }
    ~TSimulador() { Parar(); }
    // The scale goes away: its pseudo-terminal closes.
    void Parar() {
        fs_processo.kill();
        fs_processo.waitForFinished(5000);
    }
    const QString& Porta() const { return fs_porta; }
    // The simulator serves its standard input before the line, so a command
    // written here applies to the next request.
    bool Comando(const QString& linha) {
        fs_processo.write((linha + "\n").toUtf8());
        return fs_processo.waitForBytesWritten(5000);
    }

private:
    QProcess fs_processo;
    QString fs_porta;
};

// Restores both decimal separators.
class TSeparadores {
public:
    TSeparadores() : fs_decoder(SeparadorDecimal()), fs_formato(DecimalSeparator()) {}
    ~TSeparadores() {
        SetSeparadorDecimal(fs_decoder);
        SetDecimalSeparator(fs_formato);
    }
    TSeparadores(const TSeparadores&) = delete;
    TSeparadores& operator=(const TSeparadores&) = delete;
    static void Usar(char separador) {
        SetSeparadorDecimal(separador);
        SetDecimalSeparator(separador);
    }

private:
    char fs_decoder, fs_formato;
};

// A picture of the window with a dialog over it, as a person sees them:
// the offscreen platform draws no window frames, so the dialog gets a title
// bar and a border of its own.
QImage JanelaComDialogo(QWidget* janela, QWidget* dialogo) {
    const QPixmap fundo = janela->grab();
    const QPixmap frente = dialogo->grab();
    constexpr int kTitulo = 24;
    const QSize total = fundo.size().expandedTo(frente.size() + QSize(40, 40 + kTitulo));
    QImage imagem(total, QImage::Format_RGB32);
    imagem.fill(QColor(90, 90, 90));
    QPainter pintor(&imagem);
    pintor.drawPixmap(0, 0, fundo);
    const QPoint canto((total.width() - frente.width()) / 2,
                       (total.height() - frente.height() - kTitulo) / 2 + kTitulo);
    const QRect titulo(canto - QPoint(0, kTitulo), QSize(frente.width(), kTitulo));
    pintor.fillRect(titulo, QColor(45, 70, 120));
    pintor.setPen(Qt::white);
    pintor.drawText(titulo.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, dialogo->windowTitle());
    pintor.drawPixmap(canto, frente);
    pintor.setPen(QColor(30, 30, 30));
    pintor.drawRect(QRect(titulo.topLeft(), QSize(frente.width(), frente.height() + kTitulo)).adjusted(-1, -1, 0, 0));
    return imagem;
}

// Closes every message box that comes up while it lives (a modal box left
// open would stall the test) and keeps its text; the first one, when a
// name is given, is saved as a screenshot over the window. A timer of the
// application runs inside the box's own event loop.
class TCaixas {
public:
    explicit TCaixas(QWidget* janela, QString captura = {}) : fs_janela(janela), fs_captura(std::move(captura)) {
        QObject::connect(&fs_timer, &QTimer::timeout, [this] { Fechar(); });
        fs_timer.start(10);
    }
    const QStringList& Textos() const { return fs_textos; }
    QString Texto() const { return fs_textos.join("\n---\n"); }

private:
    void Fechar() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* caixa = qobject_cast<QMessageBox*>(w);
            if (caixa == nullptr || !caixa->isVisible()) continue;
            if (!fs_captura.isEmpty()) {
                QDir().mkpath(kCapturas);
                if (!JanelaComDialogo(fs_janela, caixa).save(kCapturas + "/gravik-" + fs_captura + ".png"))
                    qWarning() << "screenshot not saved:" << fs_captura;
                fs_captura.clear();
            }
            fs_textos << caixa->text();
            caixa->done(QMessageBox::Ok);
        }
    }

    QWidget* fs_janela;
    QString fs_captura;
    QStringList fs_textos;
    QTimer fs_timer;
};

// Runs an action that may end in the standard error display and returns
// the message shown (empty when no message box came up).
QString ErroMostrado(QWidget* janela, const std::function<void()>& acao, const QString& captura = {}) {
    TCaixas caixas(janela, captura);
    acao();
    return caixas.Texto();
}

std::string LerArquivo(const QString& caminho) {
    QFile arquivo(caminho);
    if (!arquivo.open(QIODevice::ReadOnly)) return {};
    return arquivo.readAll().toStdString();
}

const QString kTimeOutMemo = QString::fromUtf8("TimeOut !\nColoque o produto sobre a Balança!");
const QString kErroMemo = QString::fromUtf8("Erro na Leitura !\nConfira a Conexão com a Balança");
const QString kInvalidaMemo = QString::fromUtf8("Resposta Inválida !\nConfira o Modelo e a Configuração da Porta");
const QString kSemRespostaMemo = QString::fromUtf8("Balança não respondeu !\nConfira o Cabo e a Porta");
const QString kIncompletaMemo = QString::fromUtf8("Resposta Incompleta !\nTente Nova Leitura");

}  // namespace

class TestGravik : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form;
    std::unique_ptr<QTemporaryDir> pasta;

    // Chooses model and port and presses Ativar; true when the component
    // became active.
    [[nodiscard]] bool Ativar(const char* modelo, const QString& porta) {
        form->cmbBalanca->setCurrentText(modelo);
        form->cmbPortaSerial->setCurrentText(porta);
        const QString erro = Clicar(form->btnConectar);
        if (!erro.isEmpty()) qWarning() << "Ativar:" << erro;
        return form->VornBAL1().Ativo();
    }

    // Clicks a button; returns the error message it showed, if any, and
    // saves a screenshot of it when named.
    QString Clicar(QAbstractButton* botao, const QString& captura = {}) {
        return ErroMostrado(form.get(), [botao] { botao->click(); }, captura);
    }

    void Capturar(const QString& estado) {
        QVERIFY(QDir().mkpath(kCapturas));
        QVERIFY(form->grab().save(kCapturas + "/gravik-" + estado + ".png"));
    }

    void ConferirOcioso() {
        QVERIFY(form->Panel1->isEnabled());
        QVERIFY(form->btnConectar->isVisible() && form->btnConectar->isEnabled());
        QVERIFY(!form->btnDesconectar->isVisible());
        QVERIFY(!form->btnLerPeso->isEnabled());
        QVERIFY(!form->edPrecoKg->isEnabled());
        QVERIFY(!form->btEnviarPrecoKg->isEnabled());
        QVERIFY(form->chbMonitorar->isEnabled() && form->edtTimeOut->isEnabled() && form->edLog->isEnabled());
    }

    void ConferirAtivo() {
        QVERIFY(!form->Panel1->isEnabled());
        QVERIFY(!form->btnConectar->isVisible());
        QVERIFY(form->btnDesconectar->isVisible() && form->btnDesconectar->isEnabled());
        QCOMPARE(form->btnDesconectar->geometry(), form->btnConectar->geometry());
        QVERIFY(form->btnLerPeso->isEnabled());
        QVERIFY(form->edPrecoKg->isEnabled());
        QVERIFY(form->btEnviarPrecoKg->isEnabled());
        QVERIFY(form->chbMonitorar->isEnabled() && form->edtTimeOut->isEnabled() && form->edLog->isEnabled());
    }

private slots:
    void init() {
        pasta = std::make_unique<QTemporaryDir>();
        QVERIFY(pasta->isValid());
        form = std::make_unique<TForm1>();
        // Logs go to the test's folder, never to the current one.
        form->edLog->setText(pasta->filePath("BalLog.txt"));
        form->AbrirDocumento = [](const std::string&) { QFAIL("unexpected document opened"); };
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup() {
        form.reset();
        pasta.reset();
    }

    void listaDeModelosETexts() {
        QCOMPARE(form->cmbBalanca->count(), 36);
        for (int i = 0; i < 36; ++i)
            QCOMPARE(form->cmbBalanca->itemText(i), QString(ToString(static_cast<TVornBALModelo>(i))));
        QCOMPARE(form->cmbBalanca->itemText(0), QString("balNenhum"));
        QCOMPARE(form->cmbBalanca->itemText(34), QString("balWeighTRUTest"));
        QCOMPARE(form->cmbBalanca->itemText(35), QString("balHID"));
        QCOMPARE(form->cmbBalanca->currentText(), QString("balNenhum"));

        QVERIFY(form->cmbPortaSerial->isEditable());
        QCOMPARE(form->cmbPortaSerial->currentText(), QString("COM1"));
        for (int i = 0; i < 8; ++i) QCOMPARE(form->cmbPortaSerial->itemText(i), QString("COM%1").arg(i + 1));
        std::vector<std::string> portas;
        form->VornBAL1().Device().AcharPortasSeriais(portas);
        QCOMPARE(form->cmbPortaSerial->count(), 8 + static_cast<int>(portas.size()));

        const auto itens = [](QComboBox* lista) {
            QStringList textos;
            for (int i = 0; i < lista->count(); ++i) textos << lista->itemText(i);
            return textos;
        };
        QCOMPARE(itens(form->cmbBaudRate), (QStringList{"110", "300", "600", "1200", "2400", "4800", "9600", "14400",
                                                        "19200", "38400", "56000", "57600"}));
        QCOMPARE(form->cmbBaudRate->currentText(), QString("9600"));
        QCOMPARE(itens(form->cmbDataBits), (QStringList{"5", "6", "7", "8"}));
        QCOMPARE(form->cmbDataBits->currentText(), QString("8"));
        QCOMPARE(itens(form->cmbParity), (QStringList{"none", "odd", "even", "mark", "space"}));
        QCOMPARE(form->cmbParity->currentText(), QString("none"));
        QCOMPARE(itens(form->cmbStopBits), (QStringList{"s1", "s1,5", "s2", ""}));
        QCOMPARE(form->cmbStopBits->currentText(), QString("s1"));
        QCOMPARE(itens(form->cmbHandShaking), (QStringList{"Nenhum", "XON/XOFF", "RTS/CTS", "DTR/DSR"}));
        QCOMPARE(form->cmbHandShaking->currentText(), QString("Nenhum"));
    }

    void estadoOcioso() {
        TForm1 nova;
        QCOMPARE(nova.windowTitle(), QString("Form1"));
        QCOMPARE(nova.edPrecoKg->text(), QString("9,99"));
        QCOMPARE(nova.edtTimeOut->text(), QString("2000"));
        QCOMPARE(nova.edLog->text(), QString("BalLog.txt"));
        QCOMPARE(nova.VornBAL1().Porta(), std::string("COM1"));
        QVERIFY(!nova.chbMonitorar->isChecked());
        QVERIFY(nova.Memo1->toPlainText().isEmpty() && nova.sttPeso->text().isEmpty());
        QVERIFY(form->focusWidget() == form->btnConectar);
        ConferirOcioso();
        form->edLog->setText("BalLog.txt");  // as at start, for the picture
        Capturar("idle");
    }

    // The settings reach the device after the model, whose driver resets them.
    void ativarEDesativar() {
        TSimulador sim({"--model", "balToledo"});
        form->cmbBaudRate->setCurrentText("4800");
        form->cmbDataBits->setCurrentText("7");
        form->cmbParity->setCurrentText("even");
        form->cmbStopBits->setCurrentText("s2");
        form->cmbHandShaking->setCurrentText("RTS/CTS");
        QVERIFY(Ativar("balToledo", sim.Porta()));
        ConferirAtivo();
        TVornBAL& bal = form->VornBAL1();
        QCOMPARE(bal.Modelo(), TVornBALModelo::balToledo);
        QCOMPARE(bal.Device().Baud(), 4800);
        QCOMPARE(bal.Device().Data(), 7);
        QCOMPARE(bal.Device().Parity(), TVornSerialParity::pEven);
        QCOMPARE(bal.Device().Stop(), TVornSerialStop::s2);
        QCOMPARE(bal.Device().HandShake(), TVornHandShake::hsRTS_CTS);
        QCOMPARE(bal.Porta(), sim.Porta().toStdString());
        QCOMPARE(bal.ArqLOG(), form->edLog->text().toStdString());
        Capturar("active");

        QCOMPARE(Clicar(form->btnDesconectar), QString());
        QVERIFY(!bal.Ativo());
        ConferirOcioso();
    }

    void paradasDaListaVazia() {
        form->cmbStopBits->setCurrentIndex(3);
        form->cmbParity->setCurrentText("space");
        QVERIFY(Ativar("balNenhum", "NULL"));
        QCOMPARE(form->VornBAL1().Device().Stop(), TVornSerialStop::s1);
        QCOMPARE(form->VornBAL1().Device().Parity(), TVornSerialParity::pSpace);
    }

    void portaQueNaoAbreDeixaOcioso() {
        // A /dev/ name is a serial port; a path elsewhere would be a file port.
        form->cmbPortaSerial->setCurrentText("/dev/ttyVORNBAL-NONE");
        const QString erro = Clicar(form->btnConectar, "port-error");
        QVERIFY2(erro.contains("/dev/ttyVORNBAL-NONE"), qPrintable(erro));
        QVERIFY(!form->VornBAL1().Ativo());
        ConferirOcioso();
    }

    // The weight with the decimal comma whatever the process's number
    // format (the library's separators), the reply in the log notation.
    void lerPeso_data() {
        QTest::addColumn<char>("separador");
        QTest::newRow("process comma") << ',';
        QTest::newRow("process point") << '.';
    }

    void lerPeso() {
        QFETCH(char, separador);
        TSeparadores guarda;
        TSeparadores::Usar(separador);
        TSimulador sim({"--model", "balToledo", "--weight", "1.25"});
        QVERIFY(Ativar("balToledo", sim.Porta()));
        QCOMPARE(Clicar(form->btnLerPeso), QString());
        QCOMPARE(form->sttPeso->text(), QString("1,250"));
        QCOMPARE(form->sttResposta->text(), QString("[STX]01.250[ETX]"));
        QCOMPARE(form->Memo1->toPlainText(), QString("Leitura OK !"));
        // The component stays active and the window with it.
        QVERIFY(form->VornBAL1().Ativo());
        ConferirAtivo();
        if (separador == ',') Capturar("reading");
    }

    // A separator given to the window (gravik --decimal-separator) is the
    // one shown.
    void separadorDaJanela() {
        TSimulador sim({"--model", "balToledo", "--weight", "1.25"});
        form->SeparadorDoPeso = '.';
        QVERIFY(Ativar("balToledo", sim.Porta()));
        QCOMPARE(Clicar(form->btnLerPeso), QString());
        QCOMPARE(form->sttPeso->text(), QString("1.250"));
    }

    // Every reading sets the message: the code's text, or, where the code
    // stands for more than one thing (0: an empty plate or no weight in the
    // reply; -9: silence, a reply cut short, a failing device), the
    // reading's status. No row keeps the message that was there before.
    void mensagemPorLeitura_data() {
        QTest::addColumn<QString>("modelo");
        QTest::addColumn<QStringList>("simulador");
        QTest::addColumn<QString>("comando");
        QTest::addColumn<QString>("peso");
        QTest::addColumn<QString>("memo");
        const QStringList toledo{"--model", "balToledo", "--weight", "1.25"};
        // A generic scale's template, read as a Toledo.
        const auto generica = [](const char* resposta) {
            return QStringList{"--model", "balNenhum", "--template", resposta};
        };
        QTest::newRow("0 empty plate") << "balToledo" << QStringList{"--model", "balToledo", "--weight", "0"} << ""
                                       << "0,000" << kTimeOutMemo;
        QTest::newRow("-1 unstable") << "balToledo" << toledo << "unstable" << "-1,000"
                                     << "Peso Instavel ! \nTente Nova Leitura";
        QTest::newRow("-2 negative") << "balToledo" << toledo << "negative" << "-2,000" << "Peso Negativo !";
        // Toledo 2090 gives a negative weight itself: -1,5 is negative, not
        // the code -1 (unstable) that truncating it would give.
        QTest::newRow("-1,5 kg negative weight")
            << "balToledo2090" << QStringList{"--model", "balToledo2090", "--weight", "1.5"} << "negative"
            << "-1,500" << "Peso Negativo !";
        QTest::newRow("-10 overload") << "balToledo" << toledo << "overload" << "-10,000" << "Sobrepeso !";
        // Without a window the generic model finds no weight in any reply.
        QTest::newRow("0 generic, no window") << "balNenhum" << QStringList{"--model", "balNenhum", "--weight", "1.25"}
                                              << "" << "0,000" << kInvalidaMemo;
        QTest::newRow("0 noise") << "balToledo" << generica("[STX]#?*x=[ETX]") << "" << "0,000" << kInvalidaMemo;
        QTest::newRow("-9 silent") << "balToledo" << toledo << "silent" << "-9,000" << kSemRespostaMemo;
        // A frame that never ends: a sender that never stops, read for less
        // than the gap that would end a reply, so no silence can close it.
        QTest::newRow("-9 cut short") << "balToledo"
                                      << (generica("[STX]001250") << "--continuous" << "20") << ""
                                      << "-9,000" << kIncompletaMemo;
    }

    void mensagemPorLeitura() {
        QFETCH(QString, modelo);
        QFETCH(QStringList, simulador);
        QFETCH(QString, comando);
        QFETCH(QString, peso);
        QFETCH(QString, memo);
        TSimulador sim(simulador);
        if (!comando.isEmpty()) QVERIFY(sim.Comando(comando));
        form->edtTimeOut->setText(QTest::currentDataTag() == QString("-9 cut short") ? "50" : "400");
        QVERIFY(Ativar(modelo.toUtf8().constData(), sim.Porta()));
        form->Memo1->setPlainText("Sobrepeso !");
        QCOMPARE(Clicar(form->btnLerPeso), QString());
        QCOMPARE(form->sttPeso->text(), peso);
        QCOMPARE(form->Memo1->toPlainText(), memo);
        if (comando == "unstable") Capturar("unstable");
        if (QTest::currentDataTag() == QString("0 noise")) Capturar("invalid");
        if (comando == "silent") Capturar("no-reply");
    }

    // A device that fails while reading: -9, and the message says so.
    void dispositivoQueFalhaDizErro() {
        TVornDevice& device = form->VornBAL1().Device();
        // Clearing the input before the request reads too: only the read
        // of the reply fails.
        auto pediu = std::make_shared<bool>(false);
        device.SetHookAtivar([](const std::string&, const std::string&) {});
        device.SetHookDesativar([](const std::string&) {});
        device.SetHookEnviaString([pediu](const std::string&) { *pediu = true; });
        device.SetHookLeString([pediu](int, int, std::string&) {
            if (*pediu) throw Exception("falha no dispositivo");
        });
        QVERIFY(Ativar("balToledo", "DLL"));
        form->Memo1->setPlainText("Leitura OK !");
        QCOMPARE(Clicar(form->btnLerPeso), QString());
        QCOMPARE(form->VornBAL1().UltimaLeitura().Status, TStatusPeso::Erro);
        QCOMPARE(form->sttPeso->text(), QString("-9,000"));
        QCOMPARE(form->Memo1->toPlainText(), kErroMemo);
    }

    // One text per status, none empty, no two alike; a weight above zero
    // is "Leitura OK !" whatever the status says.
    void mensagemDeCadaStatus() {
        QStringList textos;
        for (int i = 0; i <= static_cast<int>(TStatusPeso::Erro); ++i) {
            TLeituraPeso leitura;
            leitura.Status = static_cast<TStatusPeso>(i);
            if (leitura.Status == TStatusPeso::Ok) continue;
            const QString texto = TForm1::MensagemDaLeitura(leitura.Status == TStatusPeso::Erro ? -9 : 0, leitura);
            QVERIFY2(!texto.isEmpty() && !textos.contains(texto), qPrintable(texto));
            textos << texto;
        }
        TLeituraPeso ok;
        ok.Status = TStatusPeso::Ok;
        QCOMPARE(TForm1::MensagemDaLeitura(1.25, ok), QString("Leitura OK !"));
    }

    // "##0.000": three decimals, no thousands separator, no sign on a zero;
    // the comma unless another separator is given, whatever the process's.
    void formatarPeso_data() {
        QTest::addColumn<double>("peso");
        QTest::addColumn<char>("separador");
        QTest::addColumn<QString>("texto");
        QTest::newRow("kilograms") << 1.5 << ',' << "1,500";
        QTest::newRow("error code") << -9.0 << ',' << "-9,000";
        QTest::newRow("grams round") << 0.0126 << ',' << "0,013";
        QTest::newRow("thousands") << 1234.5 << ',' << "1234,500";
        QTest::newRow("rounds to zero") << -0.0004 << ',' << "0,000";
        QTest::newRow("point given") << -1.25 << '.' << "-1.250";
    }

    void formatarPeso() {
        QFETCH(double, peso);
        QFETCH(char, separador);
        QFETCH(QString, texto);
        TSeparadores guarda;
        TSeparadores::Usar('.');
        QCOMPARE(TForm1::FormatarPeso(peso, separador), texto);
        if (separador == ',') QCOMPARE(TForm1::FormatarPeso(peso), texto);
    }

    void timeOutDoTexto_data() {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("ms");
        QTest::newRow("digits") << "150" << 150;
        QTest::newRow("empty") << "" << 2000;
        QTest::newRow("letters") << "abc" << 2000;
        QTest::newRow("trailing junk") << "300ms" << 2000;
        QTest::newRow("beyond an int") << "99999999999" << 2000;
    }

    void timeOutDoTexto() {
        QFETCH(QString, texto);
        QFETCH(int, ms);
        QCOMPARE(TForm1::TimeOutDoTexto(texto), ms);
    }

    // An emptied time-out edit reads with 2000 ms, as the device log shows.
    void timeOutVazioLeCom2000() {
        TSimulador sim({"--model", "balToledo", "--weight", "1.25"});
        const QString logDevice = pasta->filePath("device.txt");
        form->VornBAL1().Device().SetArqLOG(logDevice.toStdString());
        form->edtTimeOut->clear();
        QVERIFY(Ativar("balToledo", sim.Porta()));
        QCOMPARE(Clicar(form->btnLerPeso), QString());
        QCOMPARE(form->Memo1->toPlainText(), QString("Leitura OK !"));
        // The read gets what remains of the 2000 ms after the request and
        // the pause: a little under 2000, never the default of 1000.
        const std::string log = LerArquivo(logDevice);
        const auto leitura = log.find("LeString(");
        QVERIFY(leitura != std::string::npos);
        const int tempo = std::stoi(log.substr(leitura + std::string("LeString(").size()));
        QVERIFY2(tempo > 1000 && tempo <= 2000, std::to_string(tempo).c_str());
    }

    void teclasDoTimeOut() {
        form->edtTimeOut->clear();
        form->edtTimeOut->setFocus();
        QTest::keyClicks(form->edtTimeOut, "1a2.3 -4,x");
        QCOMPARE(form->edtTimeOut->text(), QString("1234"));
        QTest::keyClick(form->edtTimeOut, Qt::Key_Backspace);
        QTest::keyClick(form->edtTimeOut, Qt::Key_Left);
        QTest::keyClick(form->edtTimeOut, Qt::Key_Delete);
        QCOMPARE(form->edtTimeOut->text(), QString("12"));
    }

    // The price leaves as six digits of cents between STX and ETX, whatever
    // the decimal point typed.
    void enviarPreco_data() {
        QTest::addColumn<QString>("preco");
        QTest::addColumn<QString>("comando");
        QTest::newRow("comma") << "9,99" << "[STX]000999[ETX]";
        QTest::newRow("point") << "9.99" << "[STX]000999[ETX]";
        QTest::newRow("whole") << "12" << "[STX]001200[ETX]";
        QTest::newRow("highest") << "9999,99" << "[STX]999999[ETX]";
    }

    void enviarPreco() {
        QFETCH(QString, preco);
        QFETCH(QString, comando);
        TSimulador sim({"--model", "balToledo"});
        QVERIFY(Ativar("balToledo", sim.Porta()));
        form->Memo1->setPlainText("Leitura OK !");
        form->edPrecoKg->setText(preco);
        QCOMPARE(Clicar(form->btEnviarPrecoKg), QString());
        QCOMPARE(form->Memo1->toPlainText(), QString::fromUtf8("Leitura OK !\nPreço/Kg enviado com sucesso"));
        const std::string log = LerArquivo(form->edLog->text());
        QVERIFY2(log.find("TX -> " + comando.toStdString()) != std::string::npos, log.c_str());
    }

    // Text that is not a price is refused with the accepted form, and
    // nothing reaches the scale: each of these once set another price (0,00,
    // 12,30, 10,00, 2,00, 1234,50) and said it was sent.
    void precoInvalidoNaoEnvia_data() {
        QTest::addColumn<QString>("preco");
        for (const char* texto : {"abc", "", "1 000", "1,2,3", "9,999", "1.999", "1.234,5", "-1", "10000", " 9,99"})
            QTest::newRow(*texto != '\0' ? texto : "empty") << QString::fromUtf8(texto);
    }

    void precoInvalidoNaoEnvia() {
        QFETCH(QString, preco);
        std::string enviado;
        TVornDevice& device = form->VornBAL1().Device();
        device.SetHookAtivar([](const std::string&, const std::string&) {});
        device.SetHookDesativar([](const std::string&) {});
        device.SetHookEnviaString([&](const std::string& cmd) { enviado += cmd; });
        device.SetHookLeString([](int, int, std::string& retorno) { retorno = std::string(1, Byte::ACK); });
        QVERIFY(Ativar("balToledo", "DLL"));
        form->Memo1->setPlainText("Leitura OK !");
        form->edPrecoKg->setText(preco);
        const bool capturar = preco == "1,2,3";
        const QString erro = Clicar(form->btEnviarPrecoKg, capturar ? "price-refused" : QString());
        QCOMPARE(erro, QString::fromStdString(MensagemPrecoInvalido(preco.toStdString())));
        QVERIFY2(erro.contains("0,00 a 9999,99"), qPrintable(erro));
        QCOMPARE(enviado, std::string());
        QCOMPARE(form->Memo1->toPlainText(), QString("Leitura OK !"));
        // The text stays, selected, for the operator to type over.
        QCOMPARE(form->edPrecoKg->text(), preco);
        QCOMPARE(form->edPrecoKg->selectedText(), preco);
        QVERIFY(form->VornBAL1().Ativo());
    }

    // A scale that answers the price with anything but ACK.
    void precoRecusado() {
        std::string enviado;
        TVornDevice& device = form->VornBAL1().Device();
        device.SetHookAtivar([](const std::string&, const std::string&) {});
        device.SetHookDesativar([](const std::string&) {});
        device.SetHookEnviaString([&](const std::string& cmd) { enviado += cmd; });
        device.SetHookLeString([](int, int, std::string& retorno) { retorno = std::string(1, Byte::NAK); });
        QVERIFY(Ativar("balToledo", "DLL"));
        QCOMPARE(Clicar(form->btEnviarPrecoKg), QString());
        QCOMPARE(enviado, std::string("\x02" "000999\x03"));
        QCOMPARE(form->Memo1->toPlainText(), QString::fromUtf8("Erro ao enviar Preço/Kg"));
    }

    // The price edit and button are enabled only for the models whose
    // driver sends a price, as vornbal models lists them.
    void precoSoParaModelosComPreco_data() {
        QTest::addColumn<QString>("modelo");
        QTest::addColumn<bool>("preco");
        QTest::newRow("toledo") << "balToledo" << true;
        QTest::newRow("generic") << "balNenhum" << false;
        QTest::newRow("lider") << "balLider" << false;
        QTest::newRow("toledo 2090") << "balToledo2090" << false;
    }

    void precoSoParaModelosComPreco() {
        QFETCH(QString, modelo);
        QFETCH(bool, preco);
        QVERIFY(Ativar(modelo.toUtf8().constData(), "NULL"));
        QVERIFY(form->btnLerPeso->isEnabled());
        QCOMPARE(form->edPrecoKg->isEnabled(), preco);
        QCOMPARE(form->btEnviarPrecoKg->isEnabled(), preco);
        QCOMPARE(form->btEnviarPrecoKg->toolTip().isEmpty(), preco);
        if (modelo == "balLider") Capturar("no-price");
        if (!preco) {
            QVERIFY(form->btEnviarPrecoKg->toolTip().contains(modelo));
            // The button does nothing while disabled.
            form->Memo1->setPlainText("Leitura OK !");
            QCOMPARE(Clicar(form->btEnviarPrecoKg), QString());
            QCOMPARE(form->Memo1->toPlainText(), QString("Leitura OK !"));
        }
        QCOMPARE(Clicar(form->btnDesconectar), QString());
        ConferirOcioso();
    }

    // Ticks read what a continuously sending scale transmits; ticking the box
    // while idle does nothing until Ativar.
    void monitoramento() {
        TSeparadores guarda;
        TSeparadores::Usar(',');
        TSimulador sim({"--model", "balToledo", "--weight", "1.25", "--continuous", "100"});
        form->chbMonitorar->setChecked(true);
        QVERIFY(form->VornBAL1().MonitorarBalanca());
        QVERIFY(!form->VornBAL1().Timer().Enabled());

        QVERIFY(Ativar("balToledo", sim.Porta()));
        QVERIFY(form->VornBAL1().Timer().Enabled());
        QTRY_COMPARE_WITH_TIMEOUT(form->sttPeso->text(), QString("1,250"), 5000);
        QCOMPARE(form->Memo1->toPlainText(), QString("Leitura OK !"));
        QVERIFY(sim.Comando("weight 2.5"));
        QTRY_COMPARE_WITH_TIMEOUT(form->sttPeso->text(), QString("2,500"), 5000);
        QVERIFY(sim.Comando("overload"));
        QTRY_COMPARE_WITH_TIMEOUT(form->Memo1->toPlainText(), QString("Sobrepeso !"), 5000);
        Capturar("monitoring");

        form->chbMonitorar->setChecked(false);
        QVERIFY(!form->VornBAL1().Timer().Enabled());
    }

    // A model that is asked for each weight (Toledo) gets a request every
    // interval while monitoring: readings come without --continuous. Once
    // unticked, nothing more is asked.
    void monitoramentoPedePeso() {
        const QString log = pasta->filePath("sim.log");
        TSimulador sim({"--model", "balToledo", "--weight", "1.25", "--log", log});
        form->chbMonitorar->setChecked(true);
        QVERIFY(Ativar("balToledo", sim.Porta()));
        QTRY_COMPARE_WITH_TIMEOUT(form->sttPeso->text(), QString("1,250"), 10000);
        QCOMPARE(form->Memo1->toPlainText(), QString("Leitura OK !"));
        QVERIFY(sim.Comando("weight 2.5"));
        QTRY_COMPARE_WITH_TIMEOUT(form->sttPeso->text(), QString("2,500"), 10000);
        Capturar("monitoring-polled");

        form->chbMonitorar->setChecked(false);
        const auto pedidos = [&] {
            const std::string texto = LerArquivo(log);
            int n = 0;
            for (auto p = texto.find("RX <- [ENQ]"); p != std::string::npos; p = texto.find("RX <- [ENQ]", p + 1)) ++n;
            return n;
        };
        // A request already on the line is answered; after that, silence.
        QTest::qWait(1000);
        const int antes = pedidos();
        QVERIFY(antes >= 2);
        QTest::qWait(1000);
        QCOMPARE(pedidos(), antes);
        QVERIFY(form->VornBAL1().Ativo());
    }

    // A scale that sends on its own (Lider) is only listened to.
    void monitoramentoSemPedidoParaQuemEnviaSozinha() {
        const QString log = pasta->filePath("sim.log");
        TSimulador sim({"--model", "balLider", "--weight", "3.5", "--continuous", "100", "--log", log});
        form->chbMonitorar->setChecked(true);
        QVERIFY(Ativar("balLider", sim.Porta()));
        QTRY_COMPARE_WITH_TIMEOUT(form->sttPeso->text(), QString("3,500"), 10000);
        QTest::qWait(500);
        const std::string texto = LerArquivo(log);
        QVERIFY2(texto.find("RX <-") == std::string::npos, texto.c_str());
    }

    // A scale that goes away while monitored: the window goes idle, shows
    // no old weight, and says why, in the message and in a message box.
    void balancaPerdidaNoMonitoramento() {
        TSimulador sim({"--model", "balToledo", "--weight", "1.25", "--continuous", "100"});
        form->chbMonitorar->setChecked(true);
        QVERIFY(Ativar("balToledo", sim.Porta()));
        QTRY_COMPARE_WITH_TIMEOUT(form->sttPeso->text(), QString("1,250"), 10000);
        TCaixas caixas(form.get(), "device-lost");
        sim.Parar();
        QTRY_VERIFY_WITH_TIMEOUT(!form->VornBAL1().Ativo(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(caixas.Textos().size(), 1, 10000);
        ConferirOcioso();
        const QString motivo = "Conexão com " + sim.Porta() + " encerrada";
        QVERIFY2(caixas.Texto().contains(motivo), qPrintable(caixas.Texto()));
        QCOMPARE(form->Memo1->toPlainText(), QString::fromUtf8("Balança desativada !\n") + caixas.Texto());
        QVERIFY(form->sttPeso->text().isEmpty() && form->sttResposta->text().isEmpty());
        Capturar("device-lost-idle");

        // Ativar opens it again once it is back.
        TSimulador de_volta({"--model", "balToledo", "--weight", "2", "--continuous", "100"});
        QVERIFY(Ativar("balToledo", de_volta.Porta()));
        QTRY_COMPARE_WITH_TIMEOUT(form->sttPeso->text(), QString("2,000"), 10000);
    }

    // The same for a reading asked for on a scale that is gone.
    void balancaPerdidaNaLeitura() {
        TSimulador sim({"--model", "balToledo", "--weight", "1.25"});
        QVERIFY(Ativar("balToledo", sim.Porta()));
        QCOMPARE(Clicar(form->btnLerPeso), QString());
        QCOMPARE(form->sttPeso->text(), QString("1,250"));
        sim.Parar();
        const QString erro = Clicar(form->btnLerPeso);
        QCOMPARE(erro, "Conexão com " + sim.Porta() + " encerrada");
        QVERIFY(!form->VornBAL1().Ativo());
        ConferirOcioso();
        QCOMPARE(form->Memo1->toPlainText(), QString::fromUtf8("Balança desativada !\n") + erro);
        QVERIFY(form->sttPeso->text().isEmpty());
    }

    // The "..." button opens the log file that is actually written: a bare
    // name is relative to the current folder, wherever the program lives.
    void abrirLogDaPastaAtual() {
        const QString antes = QDir::currentPath();
        QVERIFY(QDir::setCurrent(pasta->path()));
        std::string aberto;
        form->AbrirDocumento = [&](const std::string& arquivo) { aberto = arquivo; };
        form->edLog->setText("BalLog.txt");
        QVERIFY(Ativar("balNenhum", "NULL"));
        QCOMPARE(Clicar(form->SbArqLog), QString());
        QDir::setCurrent(antes);
        QCOMPARE(QString::fromStdString(aberto), QDir(pasta->path()).absoluteFilePath("BalLog.txt"));
        QVERIFY2(LerArquivo(QString::fromStdString(aberto)).size() > 0, "the opened file is not the written log");
    }

    // Detectar sweeps the port named off the window's thread: meanwhile the
    // button, Ativar and the settings wait; then the settings found fill the
    // lists, and they read the scale.
    void detectar() {
        TSimulador sim({"--model", "balToledo", "--weight", "1.25", "--baud", "4800"});
        form->cmbBalanca->setCurrentText("balLider");
        form->cmbBaudRate->setCurrentText("19200");
        form->cmbDataBits->setCurrentText("7");
        form->cmbParity->setCurrentText("odd");
        form->cmbStopBits->setCurrentText("s2");
        form->cmbPortaSerial->setCurrentText(sim.Porta());
        QCOMPARE(Clicar(form->btnDetectar), QString());
        QVERIFY(form->Detectando());
        QVERIFY(!form->btnDetectar->isEnabled());
        QVERIFY(!form->btnConectar->isEnabled());
        QVERIFY(!form->Panel1->isEnabled());
        QVERIFY2(form->Memo1->toPlainText().startsWith(QString::fromUtf8("Detectando a balança em ") + sim.Porta()),
                 qPrintable(form->Memo1->toPlainText()));
        QTRY_VERIFY_WITH_TIMEOUT(!form->Detectando(), 90000);
        ConferirOcioso();
        QVERIFY(form->btnDetectar->isEnabled());
        const QString memo = form->Memo1->toPlainText();
        // The sweep's own lines, then what it found.
        QVERIFY2(memo.contains(sim.Porta() + " 4800: listening"), qPrintable(memo));
        QVERIFY2(memo.endsWith(QString::fromUtf8("\nBalança detectada: balToledo (4800 8N1), 1,250 kg (leem igual: "
                                                 "balFilizola)")),
                 qPrintable(memo));
        QCOMPARE(form->cmbBalanca->currentText(), QString("balToledo"));
        QCOMPARE(form->cmbBaudRate->currentText(), QString("4800"));
        QCOMPARE(form->cmbDataBits->currentText(), QString("8"));
        QCOMPARE(form->cmbParity->currentText(), QString("none"));
        QCOMPARE(form->cmbStopBits->currentText(), QString("s1"));
        QCOMPARE(form->cmbPortaSerial->currentText(), sim.Porta());
        QVERIFY(!form->VornBAL1().Ativo());
        Capturar("detected");

        QCOMPARE(Clicar(form->btnConectar), QString());
        QVERIFY(form->VornBAL1().Ativo());
        // The port is the component's now.
        QVERIFY(!form->btnDetectar->isEnabled());
        QCOMPARE(Clicar(form->btnLerPeso), QString());
        QCOMPARE(form->sttPeso->text(), QString("1,250"));
    }

    // Models whose drivers read the scale's frames otherwise: each is said
    // with what it read, and no setting is guessed.
    void detectarAmbiguoNaoMudaNada() {
        // A reply a Filizola and a Marel both take, each reading it otherwise.
        TSimulador sim({"--model", "balNenhum", "--template", "[STX]000000[CR]000000    7.470"});
        form->cmbBaudRate->setCurrentText("2400");
        form->cmbPortaSerial->setCurrentText(sim.Porta());
        QCOMPARE(Clicar(form->btnDetectar), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!form->Detectando(), 90000);
        const QString memo = form->Memo1->toPlainText();
        QVERIFY2(memo.endsWith(QString::fromUtf8("\nLeituras diferentes (nada foi alterado): balFilizola 0,000 kg; "
                                                 "balMarelCG62XL 7,470 kg")),
                 qPrintable(memo));
        QVERIFY2(!memo.contains(QString::fromUtf8("Balança detectada")), qPrintable(memo));
        QCOMPARE(form->cmbBalanca->currentText(), QString("balNenhum"));
        QCOMPARE(form->cmbBaudRate->currentText(), QString("2400"));
        QCOMPARE(form->cmbDataBits->currentText(), QString("8"));
        QCOMPARE(form->cmbParity->currentText(), QString("none"));
        ConferirOcioso();
        Capturar("detect-ambiguous");
    }

    // A port with no scale says so after the whole sweep; a name that is no
    // port, or a port that does not open, says so at once.
    void detectarSemBalanca() {
        struct Caso {
            QString porta;
            QString mensagem;
        };
        const Caso casos[] = {
            {"NULL", QString::fromUtf8("'NULL' não é uma porta serial nem TCP: nada a detectar")},
            {"/dev/ttyVORNBAL-NONE", QString::fromUtf8("Não foi possível detectar: ")},
        };
        for (const auto& c : casos) {
            form->cmbPortaSerial->setCurrentText(c.porta);
            QCOMPARE(Clicar(form->btnDetectar), QString());
            QTRY_VERIFY_WITH_TIMEOUT(!form->Detectando(), 30000);
            QVERIFY2(form->Memo1->toPlainText().contains(c.mensagem), qPrintable(form->Memo1->toPlainText()));
            ConferirOcioso();
        }
        TSimulador sim({"--mode", "silent"});
        form->cmbPortaSerial->setCurrentText(sim.Porta());
        QCOMPARE(Clicar(form->btnDetectar), QString());
        QVERIFY(form->Detectando());
        QTRY_VERIFY_WITH_TIMEOUT(!form->Detectando(), 90000);
        QVERIFY2(form->Memo1->toPlainText().endsWith(QString::fromUtf8("nenhuma balança encontrada")),
                 qPrintable(form->Memo1->toPlainText()));
        QCOMPARE(form->cmbBalanca->currentText(), QString("balNenhum"));
        QCOMPARE(form->cmbBaudRate->currentText(), QString("9600"));
        ConferirOcioso();
    }

    // The window closed mid-sweep: the detection holds nothing of it, ends
    // at its next step, and nothing is left running.
    void fecharDuranteDeteccao() {
        TSimulador sim({"--mode", "silent"});
        form->cmbPortaSerial->setCurrentText(sim.Porta());
        QCOMPARE(Clicar(form->btnDetectar), QString());
        QVERIFY(form->Detectando());
        form->close();
        form.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(90000));
    }

    void fecharDesativa() {
        QVERIFY(Ativar("balNenhum", "NULL"));
        form->close();
        QVERIFY(!form->VornBAL1().Ativo());
    }

    // An exception from a tick is reported, not thrown through Qt's loop.
    void timerRepassaExcecao() {
        TVornQtTimer timer;
        QString mensagem;
        timer.OnTimer = [] { throw Exception("falhou"); };
        timer.OnExcecao = [&](const std::exception& e) { mensagem = e.what(); };
        timer.SetInterval(10);
        QTRY_COMPARE_WITH_TIMEOUT(mensagem, QString("falhou"), 5000);
    }
};

QTEST_MAIN(TestGravik)
#include "TestGravik.moc"
