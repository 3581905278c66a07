// Gravik: the test program. One window drives one scale component.
//
//   gravik [--model NAME] [--port PORT] [--decimal-separator C]
//
// The model and port options only preselect the window's lists, for the
// quick-start demo (a simulated scale on a pseudo-terminal).

#include <QApplication>
#include <QCommandLineParser>
#include <QComboBox>

#include "app/Gravik1.h"

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    QApplication::setApplicationName("Gravik");

    QCommandLineParser opcoes;
    opcoes.setApplicationDescription("Reads a weighing scale: choose the model and the port, then Ativar.");
    opcoes.addHelpOption();
    const QCommandLineOption modelo("model", "Scale model selected at start (balToledo).", "name");
    const QCommandLineOption porta("port", "Port shown at start (/dev/ttyUSB0, TCP:host:port).", "port");
    const QCommandLineOption separador("decimal-separator", "Decimal separator of the weights shown (default ,).",
                                       "character");
    opcoes.addOption(modelo);
    opcoes.addOption(porta);
    opcoes.addOption(separador);
    opcoes.process(Application);

    TForm1 Form1;
    if (opcoes.isSet(modelo)) {
        const int indice = Form1.cmbBalanca->findText(opcoes.value(modelo), Qt::MatchFixedString);
        if (indice < 0) {
            qCritical("gravik: unknown model '%s'", qPrintable(opcoes.value(modelo)));
            return 2;
        }
        Form1.cmbBalanca->setCurrentIndex(indice);
    }
    if (opcoes.isSet(porta)) Form1.cmbPortaSerial->setCurrentText(opcoes.value(porta));
    if (opcoes.isSet(separador)) {
        const QString valor = opcoes.value(separador);
        if (valor != "." && valor != ",") {
            qCritical("gravik: invalid decimal separator '%s' (expected . or ,)", qPrintable(valor));
            return 2;
        }
        Form1.SeparadorDoPeso = static_cast<char>(valor[0].unicode());
    }
    Form1.show();
    return QApplication::exec();
}
