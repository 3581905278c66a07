#include "sim/SimReplay.h"

#include <algorithm>

#include "util/VornTexto.h"

namespace vornbal::sim {

TReproducao::TReproducao(const TCapturaLida& captura, double velocidade) : fs_velocidade(velocidade) {
    long long inicioDaTroca = 0;
    for (const auto& e : captura.Eventos) {
        switch (e.Tipo) {
            case TEventoCaptura::TTipo::Enviado:
                fs_trocas.push_back({e.Bytes, {}});
                inicioDaTroca = e.Micros;
                break;
            case TEventoCaptura::TTipo::Recebido:
                // An empty read is a read that timed out: nothing was sent.
                if (e.Bytes.empty()) break;
                if (fs_trocas.empty())
                    fs_espontaneos.push_back({e.Micros, e.Bytes});
                else
                    fs_trocas.back().Resposta.push_back({std::max(0LL, e.Micros - inicioDaTroca), e.Bytes});
                break;
            case TEventoCaptura::TTipo::Limpo:
            case TEventoCaptura::TTipo::Leitura: break;
        }
    }
}

void TReproducao::Agendar(const std::vector<TPedaco>& pedacos, TRelogio::time_point base) {
    for (const auto& p : pedacos) {
        const auto atraso = std::chrono::duration_cast<TRelogio::duration>(
            std::chrono::duration<double, std::micro>(static_cast<double>(p.Micros) / fs_velocidade));
        // Never before what is already due: chunks keep their order.
        auto quando = base + atraso;
        if (!fs_agenda.empty()) quando = std::max(quando, fs_agenda.back().Quando);
        fs_agenda.push_back({quando, p.Bytes});
    }
}

void TReproducao::Iniciar(TRelogio::time_point agora) {
    if (fs_iniciada) return;
    fs_iniciada = true;
    Agendar(fs_espontaneos, agora);
}

void TReproducao::Receber(const std::string& bytes, TRelogio::time_point agora, std::string& aviso) {
    fs_recebido += bytes;
    while (!fs_recebido.empty() && fs_troca < fs_trocas.size()) {
        const TTroca& troca = fs_trocas[fs_troca];
        if (fs_recebido.rfind(troca.Pedido, 0) == 0) {
            fs_recebido.erase(0, troca.Pedido.size());
        } else if (troca.Pedido.rfind(fs_recebido, 0) == 0) {
            return;  // the rest of the request is still on its way
        } else {
            aviso += "request " + VisualizarBytes(fs_recebido) + " differs from the recording's " +
                     VisualizarBytes(troca.Pedido) + "; answered as recorded\n";
            fs_recebido.clear();
        }
        Agendar(troca.Resposta, agora);
        ++fs_troca;
    }
    if (!fs_recebido.empty() && fs_troca >= fs_trocas.size()) {
        aviso += "request " + VisualizarBytes(fs_recebido) + " after the end of the recording; not answered\n";
        fs_recebido.clear();
    }
}

std::optional<TReproducao::TRelogio::time_point> TReproducao::Proximo() const {
    if (fs_agenda.empty()) return std::nullopt;
    return fs_agenda.front().Quando;
}

std::vector<std::string> TReproducao::Devidos(TRelogio::time_point agora) {
    std::vector<std::string> devidos;
    while (!fs_agenda.empty() && fs_agenda.front().Quando <= agora) {
        devidos.push_back(std::move(fs_agenda.front().Bytes));
        fs_agenda.pop_front();
    }
    return devidos;
}

}  // namespace vornbal::sim
