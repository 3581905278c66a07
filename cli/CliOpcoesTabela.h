#pragma once
// Option identifiers and the groups a subcommand accepts.

namespace vornbal::cli {

// getopt_long values of the long-only options (above any character).
enum TOpcaoId : int {
    oModel = 256,
    oPort,
    oTimeout,
    oBaud,
    oData,
    oParity,
    oStop,
    oHandshake,
    oParams,
    oPosIni,
    oPosFim,
    oLog,
    oDeviceLog,
    oDecimalSeparator,
    oJson,
    oHex,
    oInterval,
    oCount,
    oSeconds,
    oPoll,
    oSale,
    oMin,
    oSettle,
    oJournal,
    oCapture,
    oModels,
    oBauds,
    oWriteConfig,
    oKnown,
    oNew,
    oWait,
    oReason,
    oJournalKey,
    oKey,
    oJournalRotate,
};

// Option groups, as masks for TComando::Opcoes and Obrigatorias.
enum TGrupo : unsigned {
    gModel = 1U << 0,
    gPort = 1U << 1,
    gTimeout = 1U << 2,
    gSerial = 1U << 3,  // --baud --data --parity --stop --handshake --params
    gJanela = 1U << 4,  // --pos-ini --pos-fim
    gLog = 1U << 5,     // --log --device-log
    gSeparador = 1U << 6,
    gJson = 1U << 7,
    gHex = 1U << 8,
    gWatch = 1U << 9,  // --interval --count --seconds --poll
    gVenda = 1U << 10,  // --sale --min --settle --journal --wait --journal-rotate
    gCaptura = 1U << 11,  // --capture
    gDetect = 1U << 12,  // --models --bauds --write-config --known
    gChave = 1U << 13,   // --new (journal key)
    gAnular = 1U << 14,  // --reason (journal void)
    gConferir = 1U << 15,  // --key (journal verify)
    gAssinar = 1U << 16,   // --journal-key (read --sale, journal void)
};

}  // namespace vornbal::cli
