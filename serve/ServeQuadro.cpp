/*
 * Keeps the latest picture of each scale beside a bounded queue of numbered events, all under one
 * mutex. Atualizar replaces a picture and, given an event name, queues ready-made stream text and
 * wakes the waiters. Each stream carries its own place in the numbering: Assinar sets it together
 * with the first pictures, and Esperar takes what has come since and moves it on. A successful
 * Assinar must be matched by one Desassinar, or its place stays taken.
 */
#include "serve/ServeQuadro.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "cli/Cli.h"
#include "util/VornTexto.h"

namespace vornbal::cli {

namespace {

std::vector<std::string> Ids(const std::vector<TRetrato>& retratos) {
    std::vector<std::string> ids;
    for (const auto& r : retratos) ids.push_back(r.Id);
    return ids;
}

}  // namespace

std::string JsonDoRetrato(const TRetrato& r) {
    nlohmann::ordered_json j;
    j["id"] = r.Id;
    j["name"] = r.Nome.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.Nome);
    j["model"] = r.Modelo;
    j["port"] = r.Porta;
    j["unit"] = r.Unidade;
    j["state"] = r.Conectada ? "connected" : "disconnected";
    j["error"] = r.Erro.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.Erro);
    if (r.TemLeitura) {
        // The reading as `vornbal read --json` writes it: same numbers,
        // same statuses.
        const auto leitura = nlohmann::ordered_json::parse(ObjetoJson(r.Leitura));
        j["weight"] = leitura["weight"];
        j["status"] = leitura["status"];
        j["reply"] = leitura["reply"];
        j["time"] = HoraIsoUtc(r.HoraMs);
    } else {
        j["weight"] = nullptr;
        j["status"] = nullptr;
        j["reply"] = nullptr;
        j["time"] = nullptr;
    }
    // A disconnected scale is never ready, even if its sale flag is still set from before.
    j["ready"] = r.Conectada && r.ProntaParaVenda;
    // Silent now: what it last said, and when.
    if (r.TemLeitura && r.Leitura.Status == TStatusPeso::SemResposta && r.TemOuvida) {
        const auto ouvida = nlohmann::ordered_json::parse(ObjetoJson(r.Ouvida));
        j["last"] = {{"weight", ouvida["weight"]}, {"status", ouvida["status"]}, {"time", HoraIsoUtc(r.OuvidaMs)}};
    } else {
        j["last"] = nullptr;
    }
    // Port names and messages come from users and devices: bytes that are
    // not UTF-8 are replaced rather than failing the answer.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One data line is enough because JsonDoRetrato dumps without line breaks; a raw newline in json
// would split the field.
std::string EventoSse(std::string_view nome, const std::string& json) {
    return "event: " + std::string(nome) + "\ndata: " + json + "\n\n";
}

// fs_ids is declared before fs_retratos, so the ids are copied before iniciais is moved from.
// Swapping the two members would leave the ids empty.
TQuadro::TQuadro(std::vector<TRetrato> iniciais) : fs_ids(Ids(iniciais)), fs_retratos(std::move(iniciais)) {}

std::vector<TRetrato> TQuadro::Retratos() const {
    std::lock_guard lock(fs_mutex);
    return fs_retratos;
}

std::optional<std::size_t> TQuadro::Indice(std::string_view id) const {
    for (std::size_t i = 0; i < fs_ids.size(); ++i)
        if (fs_ids[i] == id) return i;
    return std::nullopt;
}

void TQuadro::Atualizar(std::size_t indice, const TRetrato& retrato, const char* evento) {
    // Built before the lock: readers wait on it.
    const std::string json = evento != nullptr ? JsonDoRetrato(retrato) : std::string();
    {
        std::lock_guard lock(fs_mutex);
        fs_retratos.at(indice) = retrato;
        // Without an event name the picture changes quietly: no number is used, no waiter wakes
        // and the listener is not called.
        if (evento == nullptr) return;
        fs_eventos.push_back(TEvento{fs_proximo++, indice, EventoSse(evento, json)});
        if (fs_eventos.size() > kMaxEventos) fs_eventos.pop_front();
        fs_mudou.notify_all();
    }
    // Called with the mutex released, so the listener may call back into the board without
    // deadlock.
    if (fs_ouvinte) fs_ouvinte(retrato, evento, json);
}

bool TQuadro::Assinar(TAssinatura& a, std::string& saida) {
    std::lock_guard lock(fs_mutex);
    if (fs_parado || fs_fluxos >= MaxFluxos) return false;
    ++fs_fluxos;
    // Taken under the same lock as the pictures below, so no event falls between them or is sent
    // twice.
    a.Proximo = fs_proximo;
    for (std::size_t i = 0; i < fs_retratos.size(); ++i)
        if (!a.Filtro || *a.Filtro == i) saida += EventoSse("state", JsonDoRetrato(fs_retratos[i]));
    return true;
}

void TQuadro::Desassinar() {
    std::lock_guard lock(fs_mutex);
    --fs_fluxos;
}

// Numbers only grow towards the back, so the search starts there and stops early: with events 5 to
// 9 and Proximo 8 it looks at 9 and 8, and ends at 7.
bool TQuadro::NovosPara(const TAssinatura& a) const {
    if (fs_parado) return true;
    for (auto it = fs_eventos.rbegin(); it != fs_eventos.rend() && it->Numero >= a.Proximo; ++it)
        if (!a.Filtro || *a.Filtro == it->Indice) return true;
    return false;
}

bool TQuadro::TemNovos(const TAssinatura& a) const {
    std::lock_guard lock(fs_mutex);
    return NovosPara(a);
}

unsigned long long TQuadro::AguardarApos(unsigned long long numero, std::chrono::steady_clock::time_point ate) const {
    std::unique_lock lock(fs_mutex);
    // Numbering starts at 1, so a caller passing 0 returns at once; passing back the result then
    // waits for the next event.
    fs_mudou.wait_until(lock, ate, [&] { return fs_parado || fs_proximo != numero; });
    return fs_proximo;
}

bool TQuadro::Parado() const {
    std::lock_guard lock(fs_mutex);
    return fs_parado;
}

bool TQuadro::Esperar(TAssinatura& a, std::chrono::steady_clock::time_point ate, std::string& saida) {
    std::unique_lock lock(fs_mutex);
    fs_mudou.wait_until(lock, ate, [&] { return NovosPara(a); });
    if (fs_parado) return false;
    for (const auto& e : fs_eventos)
        if (e.Numero >= a.Proximo && (!a.Filtro || *a.Filtro == e.Indice)) saida += e.Texto;
    // Moves past filtered-out events too. A deadline with nothing new still returns true, with
    // saida unchanged.
    a.Proximo = fs_proximo;
    return true;
}

void TQuadro::Parar() {
    std::lock_guard lock(fs_mutex);
    fs_parado = true;
    fs_mudou.notify_all();
}

}  // namespace vornbal::cli
