#pragma once
// Whole frames out of what a line delivers. A serial line hands over bytes
// as they come: a frame split across two reads, a frame caught halfway
// through, many frames from a scale that sends on its own while nobody
// reads. A driver declares how its frames look; TVornMontadorQuadros keeps
// what has arrived and hands out only complete frames, oldest first.
//
// A frame ends at the first of: one of its closing texts, its length, or,
// for the reply to a request and for frames that have neither, the line
// falling silent (the reader tells the assembler so). A scale's reply needs
// no terminator; frames of a scale that sends on its own are told apart by
// their opening bytes and their closing texts.

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/VornCaptura.h"

namespace vornbal {

struct TFormatoQuadro {
    // Bytes any of which opens a frame; what comes before one is no frame
    // (a frame caught halfway, noise). Empty: a frame opens where the
    // previous one closed.
    std::string Abertura;
    // Texts any of which closes a frame; the closing text stays in it.
    std::vector<std::string> Fechos;
    // Without closing texts: a frame of this many bytes from its opening
    // byte. Neither closing texts nor a length: the line falling silent
    // ends the frame.
    std::size_t Tamanho = 0;
    // The bytes between the previous frame and the opening byte belong to
    // the frame (a header line the reply starts with).
    bool ComPrefixo = false;
    // The closing text is consumed, not kept in the frame (a line read up
    // to its end).
    bool SemFecho = false;
    // The scale sends on its own even when asked: after a request the line
    // may be mid-frame, so the next byte is no frame's start.
    bool Continuo = false;
    // A reading takes the newest this many frames and needs them to agree.
    int Concordantes = 1;

    bool Livre() const noexcept { return Fechos.empty() && Tamanho == 0; }
    TFormatoQuadro Concordando(int quantos) const {
        TFormatoQuadro f = *this;
        f.Concordantes = quantos;
        return f;
    }
    TFormatoQuadro ComCabecalho() const {
        TFormatoQuadro f = *this;
        f.ComPrefixo = true;
        return f;
    }
    TFormatoQuadro ConsumindoFecho() const {
        TFormatoQuadro f = *this;
        f.SemFecho = true;
        return f;
    }
    TFormatoQuadro EnviandoSozinha() const {
        TFormatoQuadro f = *this;
        f.Continuo = true;
        return f;
    }
};

// Closed by any of these texts, opened where the previous frame closed.
TFormatoQuadro QuadroAte(std::vector<std::string> fechos);
// Opened by any of these bytes, closed by any of the texts.
TFormatoQuadro QuadroEntre(std::string abertura, std::vector<std::string> fechos);
// Opened by any of these bytes, this many bytes long.
TFormatoQuadro QuadroDeTamanho(std::string abertura, std::size_t tamanho);
// Opened by any of these bytes (or, in a reply without one, at its first
// byte), ended by the line falling silent.
TFormatoQuadro QuadroAteSilencio(std::string abertura = {});

class TVornMontadorQuadros {
public:
    // More than any scale's frames: past it the oldest bytes go.
    static constexpr std::size_t MaxPendente = 4096;

    explicit TVornMontadorQuadros(TFormatoQuadro formato = {});

    const TFormatoQuadro& Formato() const noexcept { return fs_formato; }
    void SetFormato(TFormatoQuadro formato);

    // Bytes as the line delivered them.
    void Acrescentar(std::string_view bytes);
    // Moves the complete frames out, oldest first, keeping at most the
    // newest `maximo` in `quadros`. What is left is the start of a frame.
    void Extrair(std::deque<std::string>& quadros, std::size_t maximo);
    // A whole reply at once, in slices of the cap, as a read would take it.
    void ExtrairDe(std::string_view resposta, std::deque<std::string>& quadros, std::size_t maximo);
    // What has arrived and is not yet a frame.
    const std::string& Pendente() const noexcept { return fs_dados; }

    // Drops everything. A frame without an opening byte then starts only
    // after the next closing text or a silence, since the line may be
    // mid-frame...
    void Limpar();
    // ...unless the caller knows the next byte starts a reply.
    void Sincronizar() noexcept { fs_sincronizado = true; }
    // A request went out: what comes now is its reply, which the line
    // falling silent ends; it starts at the next byte unless the scale
    // sends on its own.
    void PedidoEnviado() noexcept;
    // The line fell silent: a reply in progress, or a frame only silence
    // ends, is whole (Extrair hands it out); after a silence the next byte
    // starts a frame.
    void Silencio() noexcept { fs_silencio = true; }
    // Whether a silence now would end a frame or tell where one starts: the
    // reader then waits for a gap, not for its whole time.
    bool EsperaSilencio() const noexcept;
    // Bytes of a reply that only the line's silence will end are in, or a
    // reply of several frames has not yet fallen silent.
    bool RespostaEmCurso() const noexcept {
        return FechaNoSilencio() && (!fs_dados.empty() || (fs_formato.Concordantes > 1 && !fs_calou));
    }

private:
    bool ExtrairUm(std::string& quadro);

    TFormatoQuadro fs_formato;
    std::string fs_dados;
    bool FechaNoSilencio() const noexcept {
        return (fs_resposta && !fs_formato.Continuo) || fs_formato.Livre();
    }
    bool ExtrairNoSilencio(std::string& quadro);

    bool fs_sincronizado = false;
    bool fs_resposta = false;  // waiting for the reply to a request
    bool fs_tomouQuadro = false;  // a frame was handed out since the request (or the last clearing)
    bool fs_silencio = false;  // the line fell silent after what fs_dados holds
    bool fs_calou = false;     // the line fell silent since the request
    bool fs_aposCR = false;    // the last frame closed with CR: an LF next ends the same line
};

// What a reading decides on.
struct TQuadrosLidos {
    std::deque<std::string> Quadros;  // the newest whole frames it needs, oldest first
    std::string Recebido;  // what came while it read (the newest MaxPendente bytes)
    std::string Pendente;  // the start of a frame the line had not finished
};

// A recorded reading framed again: what it decided on, and the reading
// recorded (null for bytes that came after the last one).
struct TLeituraGravada : TQuadrosLidos {
    const TEventoCaptura* Leitura = nullptr;
};

// One recorded session (an activation) framed as its readings framed it:
// the chunks go through an assembler with the calls a reading makes. A
// request marks PedidoEnviado, a clearing of the input Limpar, and where the
// assembler waits for a gap, one of at least `silencioMicros` after a chunk
// marks Silencio: before the next chunk, or at the end of the session
// (unless `cortada`: a recording cut short does not say the line fell
// silent). Each reading takes the frames completed since the one before.
std::vector<TLeituraGravada> LeiturasGravadas(const TFormatoQuadro& formato, long long silencioMicros,
                                              std::span<const TEventoCaptura> sessao, bool cortada);

// Every frame of a reply read whole, oldest first; the reply is taken to
// start at a frame boundary and, for the reply to a request, to end with
// the line falling silent.
std::vector<std::string> QuadrosDe(const TFormatoQuadro& formato, std::string_view resposta, bool pedido = true);

}  // namespace vornbal
