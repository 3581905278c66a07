#include "app/Gravik1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <vector>

#include "app/VornQtTimer.h"
#include "device/VornBlockChannel.h"
#include "scale/VornBALModelos.h"
#include "util/VornUtil.h"

using namespace vornbal;

namespace {

// The list entries map by index onto these values.
constexpr std::array kHandShakes{TVornHandShake::hsNenhum, TVornHandShake::hsXON_XOFF, TVornHandShake::hsRTS_CTS,
                                 TVornHandShake::hsDTR_DSR};
constexpr std::array kParidades{TVornSerialParity::pNone, TVornSerialParity::pOdd, TVornSerialParity::pEven,
                                TVornSerialParity::pMark, TVornSerialParity::pSpace};
// The fourth, empty entry of the stop-bit list is one stop bit.
constexpr std::array kStopBits{TVornSerialStop::s1, TVornSerialStop::s1eMeio, TVornSerialStop::s2,
                               TVornSerialStop::s1};

template <class T, std::size_t N>
T PorIndice(const std::array<T, N>& valores, int indice) {
    return indice >= 0 && static_cast<std::size_t>(indice) < N ? valores[static_cast<std::size_t>(indice)] : valores[0];
}

bool TextoParaInteiro(const QString& texto, int& valor) {
    std::int64_t lido = 0;
    if (!ConverterInteiro(texto.toStdString(), lido) || lido < INT_MIN || lido > INT_MAX) return false;
    valor = static_cast<int>(lido);
    return true;
}

// A list entry that must be a number (the lists hold only numbers).
int InteiroDaLista(const QComboBox* lista) {
    int valor = 0;
    if (!TextoParaInteiro(lista->currentText(), valor))
        throw Exception("'" + lista->currentText().toStdString() + "' não é um valor inteiro válido");
    return valor;
}

QLabel* Rotulo(const char* texto, QWidget* parent) { return new QLabel(QString::fromUtf8(texto), parent); }

QComboBox* Lista(std::initializer_list<const char*> itens, const char* selecionado, QWidget* parent) {
    auto* lista = new QComboBox(parent);
    for (const char* item : itens) lista->addItem(QString::fromUtf8(item));
    lista->setCurrentIndex(lista->findText(QString::fromUtf8(selecionado)));
    return lista;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    AbrirDocumento = [](const std::string& arquivo) { vornbal::AbrirDocumento(arquivo); };

    auto timer = std::make_unique<TVornQtTimer>();
    // A tick that raises has stopped monitoring: the device is gone or failing.
    timer->OnExcecao = [this](const std::exception& e) { DispositivoPerdido(e); };
    fsVornBAL1 = std::make_unique<TVornBAL>(std::move(timer));
    fsVornBAL1->SetPorta("COM1");
    fsVornBAL1->SetOnLePeso([this](double Peso, const std::string& Resposta) { VornBAL1LePeso(Peso, Resposta); });

    fsPedidos = new QTimer(this);
    connect(fsPedidos, &QTimer::timeout, this, [this] { PedirPeso(); });

    // Delivered on this thread, and never once the window is gone.
    fsDeteccao = new QFutureWatcher<TEventoDeteccao>(this);
    connect(fsDeteccao, &QFutureWatcherBase::resultsReadyAt, this,
            [this](int primeiro, int fim) { DeteccaoAvancou(primeiro, fim); });
    connect(fsDeteccao, &QFutureWatcherBase::finished, this, [this] { DeteccaoTerminou(); });

    CriarControles();
    FormCreate();
}

TForm1::~TForm1() {
    // A detection still running stops at its next step; it reports to no one.
    fsDeteccao->disconnect(this);
    fsDeteccao->cancel();
    // The component goes first: its event handler refers to the controls.
    fsVornBAL1.reset();
}

void TForm1::CriarControles() {
    setWindowTitle("Form1");

    // Settings panel on the left.
    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label1 = Rotulo("Balanca", Panel1);
    cmbBalanca = new QComboBox(Panel1);
    Label4 = Rotulo("Porta Serial", Panel1);
    cmbPortaSerial = Lista({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}, "COM1", Panel1);
    cmbPortaSerial->setEditable(true);
    btnDetectar = new QPushButton("Detectar", Panel1);
    btnDetectar->setToolTip(QString::fromUtf8("Descobre o modelo da balança nesta porta e a velocidade, os bits "
                                              "de dados, a paridade e os bits de parada"));
    Label5 = Rotulo("Baud rate", Panel1);
    cmbBaudRate = Lista({"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600"},
                        "9600", Panel1);
    Label6 = Rotulo("Data Bits", Panel1);
    cmbDataBits = Lista({"5", "6", "7", "8"}, "8", Panel1);
    Label7 = Rotulo("Parity", Panel1);
    cmbParity = Lista({"none", "odd", "even", "mark", "space"}, "none", Panel1);
    Label11 = Rotulo("Stop Bits", Panel1);
    cmbStopBits = Lista({"s1", "s1,5", "s2", ""}, "s1", Panel1);
    Label8 = Rotulo("Handshaking", Panel1);
    cmbHandShaking = Lista({"Nenhum", "XON/XOFF", "RTS/CTS", "DTR/DSR"}, "Nenhum", Panel1);

    auto* painel = new QVBoxLayout(Panel1);
    painel->setContentsMargins(14, 8, 14, 10);
    painel->setSpacing(2);
    const std::pair<QLabel*, QComboBox*> campos[] = {
        {Label1, cmbBalanca}, {Label4, cmbPortaSerial}, {Label5, cmbBaudRate},     {Label6, cmbDataBits},
        {Label7, cmbParity},  {Label11, cmbStopBits},   {Label8, cmbHandShaking},
    };
    for (const auto& [rotulo, lista] : campos) {
        rotulo->setBuddy(lista);
        lista->setMinimumWidth(160);
        painel->addWidget(rotulo);
        if (lista == cmbPortaSerial) {
            // Detectar beside the port it detects on.
            auto* linha = new QHBoxLayout;
            linha->setSpacing(6);
            linha->addWidget(lista, 1);
            linha->addWidget(btnDetectar);
            painel->addLayout(linha);
        } else {
            painel->addWidget(lista);
        }
        painel->addSpacing(6);
    }
    painel->addStretch();

    // Buttons and price: two columns at the top right; Desativar takes
    // Ativar's place.
    btnConectar = new QPushButton("Ativar", this);
    btnDesconectar = new QPushButton("Desativar", this);
    btnLerPeso = new QPushButton("Ler Peso", this);
    edPrecoKg = new QLineEdit("9,99", this);
    btEnviarPrecoKg = new QPushButton(QString::fromUtf8("Enviar Preço/Kg"), this);
    btnDesconectar->setEnabled(false);
    btnDesconectar->setVisible(false);
    btnLerPeso->setEnabled(false);
    edPrecoKg->setEnabled(false);
    btEnviarPrecoKg->setEnabled(false);

    // Room around each caption, so none reads cramped or cut.
    for (QWidget* w : std::initializer_list<QWidget*>{btnConectar, btnDesconectar, btnLerPeso, edPrecoKg, btEnviarPrecoKg})
        w->setMinimumWidth(std::max(120, w->sizeHint().width() + 24));

    auto* botoes = new QGridLayout;
    botoes->setHorizontalSpacing(18);
    botoes->addWidget(btnConectar, 0, 0);
    botoes->addWidget(btnDesconectar, 0, 0);
    botoes->addWidget(edPrecoKg, 0, 1);
    botoes->addWidget(btnLerPeso, 1, 0);
    botoes->addWidget(btEnviarPrecoKg, 1, 1);
    botoes->setColumnStretch(0, 1);
    botoes->setColumnStretch(1, 1);

    // The last reading, readable from a step away.
    Label3 = Rotulo("Ultimo Peso Lido:", this);
    sttPeso = new QLabel(this);
    QFont fontePeso = sttPeso->font();
    fontePeso.setBold(true);
    fontePeso.setPixelSize(30);
    sttPeso->setFont(fontePeso);
    sttPeso->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    sttPeso->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sttPeso->setTextFormat(Qt::PlainText);
    sttPeso->setMinimumHeight(QFontMetrics(fontePeso).height() + 8);
    // A long reply or weight is cut rather than widening the window.
    sttPeso->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    Label2 = Rotulo("Ultima Resposta", this);
    sttResposta = new QLabel(this);
    sttResposta->setTextFormat(Qt::PlainText);
    sttResposta->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    sttResposta->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sttResposta->setWordWrap(true);
    sttResposta->setFixedHeight(2 * sttResposta->fontMetrics().lineSpacing() + 6);
    sttResposta->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    Label10 = Rotulo("Mensagem", this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setFixedHeight(3 * Memo1->fontMetrics().lineSpacing() + 12);
    chbMonitorar = new QCheckBox(QString::fromUtf8("Monitorar a Balança"), this);

    // Time-out and log file at the bottom right.
    Label9 = Rotulo("TimeOut", this);
    edtTimeOut = new QLineEdit("2000", this);
    edtTimeOut->installEventFilter(this);
    Label12 = Rotulo("Arq.Log:", this);
    Label12->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    edLog = new QLineEdit("BalLog.txt", this);
    SbArqLog = new QToolButton(this);
    SbArqLog->setText("...");
    SbArqLog->setAutoRaise(true);
    Label9->setBuddy(edtTimeOut);
    Label12->setBuddy(edLog);

    auto* rodape = new QGridLayout;
    rodape->setHorizontalSpacing(8);
    rodape->setVerticalSpacing(2);
    rodape->addWidget(Label9, 0, 0);
    rodape->addWidget(Label12, 0, 1);
    rodape->addWidget(edtTimeOut, 1, 0);
    rodape->addWidget(edLog, 1, 1);
    rodape->addWidget(SbArqLog, 1, 2);
    rodape->setColumnStretch(0, 2);
    rodape->setColumnStretch(1, 3);

    auto* direita = new QVBoxLayout;
    direita->setSpacing(2);
    direita->addLayout(botoes);
    direita->addSpacing(14);
    for (QWidget* w : std::initializer_list<QWidget*>{Label3, sttPeso, Label2, sttResposta, Label10, Memo1}) {
        direita->addWidget(w);
        if (w == sttPeso || w == sttResposta || w == Memo1) direita->addSpacing(6);
    }
    direita->addWidget(chbMonitorar);
    direita->addSpacing(6);
    direita->addLayout(rodape);
    direita->addStretch();

    auto* janela = new QHBoxLayout(this);
    janela->setContentsMargins(8, 8, 12, 8);
    janela->setSpacing(16);
    janela->addWidget(Panel1);
    janela->addLayout(direita, 1);
    // Never narrower than the labels and lists ask for.
    janela->setSizeConstraint(QLayout::SetMinimumSize);

    connect(btnConectar, &QPushButton::clicked, this, [this] { btnConectarClick(); });
    connect(btnDesconectar, &QPushButton::clicked, this, [this] { btnDesconectarClick(); });
    connect(btnLerPeso, &QPushButton::clicked, this, [this] { btnLerPesoClick(); });
    connect(btEnviarPrecoKg, &QPushButton::clicked, this, [this] { btEnviarPrecoKgClick(); });
    connect(chbMonitorar, &QCheckBox::toggled, this, [this] { chbMonitorarClick(); });
    connect(SbArqLog, &QToolButton::clicked, this, [this] { SbArqLogClick(); });
    connect(btnDetectar, &QPushButton::clicked, this, [this] { btnDetectarClick(); });

    setTabOrder(btnConectar, btnDesconectar);
    btnConectar->setFocus();
    resize(minimumSizeHint().expandedTo(QSize(469, 336)));
}

void TForm1::FormCreate() {
    // The entry index is the model's ordinal.
    cmbBalanca->clear();
    for (const auto& modelo : Modelos()) cmbBalanca->addItem(QString::fromUtf8(modelo.Nome));
    cmbBalanca->setCurrentIndex(0);

    // After the usual names, the serial ports of this machine.
    std::vector<std::string> portas;
    try {
        fsVornBAL1->Device().AcharPortasSeriais(portas);
    } catch (const std::exception&) {
        // A machine whose ports cannot be listed still offers the usual names.
    }
    for (const auto& porta : portas) cmbPortaSerial->addItem(QString::fromStdString(porta));
}

template <class F>
void TForm1::Tratar(F&& handler) {
    try {
        handler();
    } catch (const EVornPortError& e) {
        if (e.ErrorCode() == ErroPorta::ConexaoEncerrada && fsVornBAL1->Ativo())
            DispositivoPerdido(e);
        else
            MostrarErro(e);
    } catch (const std::exception& e) {
        MostrarErro(e);
    }
}

void TForm1::MostrarErro(const std::exception& e) {
    QMessageBox::critical(this, QApplication::applicationName(), QString::fromUtf8(e.what()));
}

void TForm1::AtivarDesativar(bool Ativar) {
    TVornBAL& bal = *fsVornBAL1;
    bal.Desativar();
    if (Ativar) {
        // The model first: its driver resets the serial settings.
        bal.SetModelo(static_cast<TVornBALModelo>(cmbBalanca->currentIndex() < 0 ? 0 : cmbBalanca->currentIndex()));
        TVornDevice& device = bal.Device();
        device.SetHandShake(PorIndice(kHandShakes, cmbHandShaking->currentIndex()));
        device.SetParity(PorIndice(kParidades, cmbParity->currentIndex()));
        device.SetStop(PorIndice(kStopBits, cmbStopBits->currentIndex()));
        device.SetData(InteiroDaLista(cmbDataBits));
        device.SetBaud(InteiroDaLista(cmbBaudRate));
        device.SetPorta(cmbPortaSerial->currentText().toStdString());
        // A bare file name is relative to the current folder.
        bal.SetArqLOG(edLog->text().toStdString());
        bal.Ativar();
    }
    MostrarEstado(Ativar);
}

void TForm1::MostrarEstado(bool Ativo) {
    // The price only for the models that take one (Toledo).
    const bool preco = Ativo && AceitaPrecoKg(fsVornBAL1->Modelo());
    btnLerPeso->setEnabled(Ativo);
    edPrecoKg->setEnabled(preco);
    btEnviarPrecoKg->setEnabled(preco);
    const QString semPreco =
        Ativo && !preco ? QString::fromUtf8("O modelo %1 não recebe Preço/Kg").arg(ToString(fsVornBAL1->Modelo()))
                        : QString();
    edPrecoKg->setToolTip(semPreco);
    btEnviarPrecoKg->setToolTip(semPreco);
    Panel1->setEnabled(!Ativo);
    btnConectar->setEnabled(!Ativo);
    btnConectar->setVisible(!Ativo);
    btnDesconectar->setEnabled(Ativo);
    btnDesconectar->setVisible(Ativo);
    AjustarPedidos();
}

void TForm1::AjustarPedidos() {
    const TVornBAL& bal = *fsVornBAL1;
    const bool pedir = bal.Ativo() && bal.MonitorarBalanca() && PedePeso(bal.Modelo()) && bal.Intervalo() > 0;
    if (!pedir) {
        fsPedidos->stop();
        return;
    }
    fsPedidos->setInterval(bal.Intervalo());
    if (!fsPedidos->isActive()) {
        fsPedidos->start();
        PedirPeso();
    }
}

void TForm1::PedirPeso() {
    TVornBAL& bal = *fsVornBAL1;
    if (!bal.Ativo() || !bal.MonitorarBalanca()) return;
    try {
        // A reply still waiting is the monitoring's to read: a request
        // clears the input and would throw it away.
        if (bal.Device().BytesParaLer() == 0) bal.SolicitarPeso();
    } catch (const std::exception& e) {
        DispositivoPerdido(e);
    }
}

void TForm1::DispositivoPerdido(const std::exception& e) {
    try {
        fsVornBAL1->Desativar();
    } catch (const std::exception&) {
        // The component counts itself inactive even when closing fails.
    }
    MostrarEstado(false);
    // The last weight is no longer on the plate.
    sttPeso->clear();
    sttResposta->clear();
    Memo1->setPlainText(QString::fromUtf8("Balança desativada !\n") + QString::fromUtf8(e.what()));
    MostrarErro(e);
}

void TForm1::btnConectarClick() {
    Tratar([&] { AtivarDesativar(true); });
}

void TForm1::btnDesconectarClick() {
    Tratar([&] { AtivarDesativar(false); });
}

int TForm1::TimeOutDoTexto(const QString& texto) {
    int valor = 0;
    return TextoParaInteiro(texto, valor) ? valor : 2000;
}

void TForm1::btnLerPesoClick() {
    // The display is updated by VornBAL1LePeso, fired during the read.
    Tratar([&] { fsVornBAL1->LePeso(TimeOutDoTexto(edtTimeOut->text())); });
}

QString TForm1::FormatarPeso(double Peso, char separador) {
    char buffer[400];
    const auto [fim, ec] = std::to_chars(buffer, buffer + sizeof buffer, Peso, std::chars_format::fixed, 3);
    std::string texto = ec == std::errc() ? std::string(buffer, fim) : std::to_string(Peso);
    // A value that rounds to zero shows no sign.
    if (texto == "-0.000") texto.erase(0, 1);
    for (char& c : texto)
        if (c == '.') c = separador;
    return QString::fromStdString(texto);
}

QString TForm1::MensagemDaLeitura(double Peso, const TLeituraPeso& leitura) {
    if (Peso > 0) return QStringLiteral("Leitura OK !");
    // The reading's status, not the code alone: 0 is an empty plate or no
    // weight in the reply, -9 silence, a reply cut short or a failing
    // device, and a negative weight of -1,5 kg is no unstable reading.
    switch (leitura.Status) {
    case TStatusPeso::Ok:  // a weight above zero, said above
    case TStatusPeso::Zero: return QString::fromUtf8("TimeOut !\nColoque o produto sobre a Balança!");
    case TStatusPeso::Instavel: return QStringLiteral("Peso Instavel ! \nTente Nova Leitura");
    case TStatusPeso::Negativo: return QStringLiteral("Peso Negativo !");
    case TStatusPeso::Sobrepeso: return QStringLiteral("Sobrepeso !");
    case TStatusPeso::SemResposta: return QString::fromUtf8("Balança não respondeu !\nConfira o Cabo e a Porta");
    case TStatusPeso::Invalida:
        return QString::fromUtf8("Resposta Inválida !\nConfira o Modelo e a Configuração da Porta");
    case TStatusPeso::TempoEsgotado: return QStringLiteral("Resposta Incompleta !\nTente Nova Leitura");
    case TStatusPeso::Erro: break;
    }
    return QString::fromUtf8("Erro na Leitura !\nConfira a Conexão com a Balança");
}

void TForm1::VornBAL1LePeso(double Peso, const std::string& Resposta) {
    sttPeso->setText(FormatarPeso(Peso, SeparadorDoPeso));
    // Control bytes as the logs and the command line write them.
    sttResposta->setText(QString::fromStdString(VisualizarBytes(Resposta)));
    Memo1->setPlainText(MensagemDaLeitura(Peso, fsVornBAL1->UltimaLeitura()));
}

void TForm1::btEnviarPrecoKgClick() {
    Tratar([&] {
        const int timeOut = TimeOutDoTexto(edtTimeOut->text());
        // Text that is not a price is refused and nothing is sent: one typo
        // must not set the scale's price to another, or to zero.
        Currency preco;
        const std::string texto = edPrecoKg->text().toStdString();
        if (!ConverterPreco(texto, preco)) {
            edPrecoKg->setFocus();
            edPrecoKg->selectAll();
            throw Exception(MensagemPrecoInvalido(texto));
        }
        if (fsVornBAL1->EnviarPrecoKg(preco, timeOut))
            Memo1->appendPlainText(QString::fromUtf8("Preço/Kg enviado com sucesso"));
        else
            Memo1->appendPlainText(QString::fromUtf8("Erro ao enviar Preço/Kg"));
    });
}

void TForm1::chbMonitorarClick() {
    // Takes effect only while the component is active.
    Tratar([&] {
        fsVornBAL1->SetMonitorarBalanca(chbMonitorar->isChecked());
        AjustarPedidos();
    });
}

void TForm1::SbArqLogClick() {
    Tratar([&] {
        // The log is written relative to the current folder, so that is
        // where it is opened from (an absolute path also keeps a name that
        // begins with "-" from reading as an option to the opener).
        const std::filesystem::path arquivo = std::filesystem::absolute(edLog->text().toStdString());
        AbrirDocumento(arquivo.string());
    });
}

// Only backspace, Enter and digits reach the time-out edit: every other
// typed character is dropped. Keys that type no character (arrows, Delete)
// and shortcuts such as Ctrl+V still work.
bool TForm1::eventFilter(QObject* objeto, QEvent* evento) {
    if (objeto == edtTimeOut && evento->type() == QEvent::KeyPress) {
        const QString texto = static_cast<QKeyEvent*>(evento)->text();
        for (const QChar c : texto)
            if (c.isPrint() && !(c >= u'0' && c <= u'9')) return true;
    }
    return QWidget::eventFilter(objeto, evento);
}

void TForm1::closeEvent(QCloseEvent* event) {
    fsDeteccao->cancel();
    // FormClose: the window closes even if the port cannot be closed cleanly.
    Tratar([&] { fsVornBAL1->Desativar(); });
    QWidget::closeEvent(event);
}

namespace {

// Raised from the progress callback: the sweep unwinds, closing the port
// and giving it back its settings.
struct TDeteccaoCancelada {};

// On a pool thread: only its arguments and the promise are its own.
void DetectarEmSegundoPlano(QPromise<TEventoDeteccao>& promessa, const std::string& porta,
                            const TOpcoesDeteccao& opcoes) {
    TEventoDeteccao fim;
    try {
        fim.Achado = DetectarNaPorta(porta, opcoes, [&promessa](const std::string& linha) {
            if (promessa.isCanceled()) throw TDeteccaoCancelada{};
            promessa.addResult(TEventoDeteccao{linha, std::nullopt, {}});
        });
    } catch (const TDeteccaoCancelada&) {
        return;
    } catch (const std::exception& e) {
        fim.Erro = e.what();
    }
    promessa.addResult(std::move(fim));
}

// Selects the entry with this text, adding it when the list lacks it.
void Selecionar(QComboBox* lista, const QString& texto) {
    if (lista->findText(texto) < 0) lista->addItem(texto);
    lista->setCurrentIndex(lista->findText(texto));
}

}  // namespace

void TForm1::btnDetectarClick() {
    if (Detectando()) return;
    // One port, one holder: the component's open port would be read by two.
    if (fsVornBAL1->Ativo()) {
        Memo1->setPlainText(QString::fromUtf8("Desative a balança antes de detectar: a porta está aberta"));
        return;
    }
    const QString nome = cmbPortaSerial->currentText().trimmed();
    const std::string porta = nome.toStdString();
    TVornDevice tipo;
    const bool detectavel = [&] {
        try {
            const TVornDeviceType t = tipo.DeduzirTipoPorta(porta);
            return t == TVornDeviceType::dtSerial || t == TVornDeviceType::dtTCP;
        } catch (const std::exception&) {
            return false;
        }
    }();
    if (!detectavel) {
        Memo1->setPlainText(QString::fromUtf8("'%1' não é uma porta serial nem TCP: nada a detectar").arg(nome));
        return;
    }
    // Every model, at the usual rates, asking too: the user named the port.
    const TOpcoesDeteccao opcoes;
    Memo1->setPlainText(QString::fromUtf8("Detectando a balança em %1 (até %2 s)...")
                            .arg(nome)
                            .arg((OrcamentoMs(opcoes) + 999) / 1000));
    // Nothing else may open the port, nor change the settings about to be set.
    fsDetectando = true;
    btnDetectar->setEnabled(false);
    Panel1->setEnabled(false);
    btnConectar->setEnabled(false);
    fsDeteccao->setFuture(QtConcurrent::run(DetectarEmSegundoPlano, porta, opcoes));
}

void TForm1::DeteccaoAvancou(int primeiro, int fim) {
    for (int i = primeiro; i < fim; ++i) {
        const TEventoDeteccao evento = fsDeteccao->resultAt(i);
        if (!evento.Linha.empty()) Memo1->appendPlainText(QString::fromStdString(evento.Linha));
        if (evento.Achado) MostrarAchado(*evento.Achado);
        if (!evento.Erro.empty())
            Memo1->appendPlainText(QString::fromUtf8("Não foi possível detectar: ") +
                                   QString::fromUtf8(evento.Erro.c_str()));
    }
}

void TForm1::DeteccaoTerminou() {
    fsDetectando = false;
    btnDetectar->setEnabled(true);
    MostrarEstado(fsVornBAL1->Ativo());
}

void TForm1::MostrarAchado(const TAchado& achado) {
    const auto leitura = [&](const TCandidato& c) {
        const TLeituraPeso& l = c.Leitura;
        const QString unidade = QString::fromUtf8(UnidadeDoPeso(c.Modelo));
        switch (l.Status) {
        case TStatusPeso::Ok:
        case TStatusPeso::Zero: return FormatarPeso(l.Valor, SeparadorDoPeso) + " " + unidade;
        case TStatusPeso::Negativo:
            return l.Peso < 0 ? FormatarPeso(l.Peso, SeparadorDoPeso) + " " + unidade : QStringLiteral("peso negativo");
        case TStatusPeso::Instavel: return QString::fromUtf8("peso instável");
        case TStatusPeso::Sobrepeso: return QStringLiteral("sobrepeso");
        default: return QString::fromUtf8(ToString(l.Status));
        }
    };
    if (const TCandidato* c = achado.Nomeado()) {
        cmbBalanca->setCurrentIndex(static_cast<int>(c->Modelo));
        if (!achado.Tcp) {
            Selecionar(cmbBaudRate, QString::number(achado.Ajuste.Baud));
            Selecionar(cmbDataBits, QString::number(achado.Ajuste.BitsDados));
            cmbParity->setCurrentText(QString::fromUtf8(NomeParidade(achado.Ajuste.Paridade)));
            cmbStopBits->setCurrentText(achado.Ajuste.BitsParada == 2 ? "s2" : "s1");
        }
        // One paragraph, so the memo's last lines show all of it.
        const QString linha = achado.Tcp ? QStringLiteral("TCP") : QString::fromStdString(TextoAjuste(achado.Ajuste));
        QString texto = QString::fromUtf8("Balança detectada: %1 (%2), %3")
                            .arg(QString::fromUtf8(ToString(c->Modelo)), linha, leitura(*c));
        if (achado.Candidatos.size() > 1) {
            QStringList outros;
            for (std::size_t i = 1; i < achado.Candidatos.size(); ++i)
                outros << QString::fromUtf8(ToString(achado.Candidatos[i].Modelo));
            texto += QString::fromUtf8(" (leem igual: %1)").arg(outros.join(", "));
        }
        Memo1->appendPlainText(texto);
        return;
    }
    if (achado.Achou) {
        // Nothing is set: choosing one would be a guess.
        QStringList leituras;
        for (const auto& c : achado.Candidatos)
            leituras << QString::fromUtf8("%1 %2").arg(QString::fromUtf8(ToString(c.Modelo)), leitura(c));
        Memo1->appendPlainText(QString::fromUtf8("Leituras diferentes (nada foi alterado): ") + leituras.join("; "));
        return;
    }
    Memo1->appendPlainText(QString::fromUtf8(achado.Mensagem.c_str()));
}
