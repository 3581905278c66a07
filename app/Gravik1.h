#pragma once
// TForm1: the test program's window. An operator chooses the scale model
// and the serial settings (or has them detected on the port), activates the
// scale component, reads a weight on demand or continuously, sends a price
// per kilogram and opens the log.

#include <QFutureWatcher>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "scale/VornBAL.h"
#include "scale/VornDeteccao.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

// What a detection running off the window's thread hands back: a progress
// line, then its result or why it failed.
struct TEventoDeteccao {
    std::string Linha;
    std::optional<vornbal::TAchado> Achado;
    std::string Erro;
};

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, as the window's designer names them.
    QFrame* Panel1;
    QLabel* Label1;
    QComboBox* cmbBalanca;
    QLabel* Label4;
    QComboBox* cmbPortaSerial;
    QPushButton* btnDetectar;
    QLabel* Label5;
    QComboBox* cmbBaudRate;
    QLabel* Label6;
    QComboBox* cmbDataBits;
    QLabel* Label7;
    QComboBox* cmbParity;
    QLabel* Label11;
    QComboBox* cmbStopBits;
    QLabel* Label8;
    QComboBox* cmbHandShaking;
    QPushButton* btnConectar;
    QPushButton* btnDesconectar;
    QPushButton* btnLerPeso;
    QLineEdit* edPrecoKg;
    QPushButton* btEnviarPrecoKg;
    QLabel* Label3;
    QLabel* sttPeso;
    QLabel* Label2;
    QLabel* sttResposta;
    QLabel* Label10;
    QPlainTextEdit* Memo1;
    QCheckBox* chbMonitorar;
    QLabel* Label9;
    QLineEdit* edtTimeOut;
    QLabel* Label12;
    QLineEdit* edLog;
    QToolButton* SbArqLog;

    vornbal::TVornBAL& VornBAL1() noexcept { return *fsVornBAL1; }

    // Opens a document in its associated program; xdg-open by default.
    std::function<void(const std::string& arquivo)> AbrirDocumento;

    // The decimal separator of the weights shown: the comma of the
    // window's language, whatever the process's locale.
    char SeparadorDoPeso = ',';

    // A detection started by Detectar is still running.
    bool Detectando() const noexcept { return fsDetectando; }

    // The weight event of VornBAL1.
    void VornBAL1LePeso(double Peso, const std::string& Resposta);

    // "##0.000": 1,500 / -9,000.
    static QString FormatarPeso(double Peso, char separador = ',');
    // The message box's text for a reading: every reading sets it.
    static QString MensagemDaLeitura(double Peso, const vornbal::TLeituraPeso& leitura);
    // The time-out edit's text as milliseconds; 2000 when it does not convert.
    static int TimeOutDoTexto(const QString& texto);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void CriarControles();
    void FormCreate();
    void btnConectarClick();
    void btnDesconectarClick();
    void btnLerPesoClick();
    void btEnviarPrecoKgClick();
    void chbMonitorarClick();
    void SbArqLogClick();
    // Detects the scale on the port named, on a pool thread that holds
    // nothing of the window: its lines come back queued, and a window
    // closed meanwhile cancels it at its next step.
    void btnDetectarClick();
    void DeteccaoAvancou(int primeiro, int fim);
    void DeteccaoTerminou();
    // The settings found go to the lists; the memo says what was found.
    void MostrarAchado(const vornbal::TAchado& achado);
    void AtivarDesativar(bool Ativar);
    // The controls of the idle or the active window.
    void MostrarEstado(bool Ativo);
    // A request every interval while monitoring a model that is asked for
    // each weight; the scales that send on their own are only listened to.
    void AjustarPedidos();
    void PedirPeso();
    // The device went away (or monitoring failed): the window goes idle and
    // says why, in the message box and in the standard error display.
    void DispositivoPerdido(const std::exception& e);

    // The application's standard error display: a message box.
    void MostrarErro(const std::exception& e);
    // Runs a handler; an exception stops it and is shown, the window goes
    // on. A device that went away leaves the window idle.
    template <class F>
    void Tratar(F&& handler);

    std::unique_ptr<vornbal::TVornBAL> fsVornBAL1;
    QTimer* fsPedidos = nullptr;
    QFutureWatcher<TEventoDeteccao>* fsDeteccao = nullptr;
    bool fsDetectando = false;
};
