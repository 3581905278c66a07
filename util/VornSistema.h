#pragma once
// Small system helpers: the program's folder, starting programs, dynamic
// libraries, the monotonic clock.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornbal {

std::string PastaDoPrograma();  // folder of the running executable, with "/"
// Aguardar: run Comando with Parametros split at blanks (quotes group), wait
// for it and return its exit status. Otherwise open Comando (a document, a
// folder, an address) with xdg-open and return at once. Never goes through
// a shell. Exibicao is kept for callers and not used on this platform.
int ExecutarComando(const std::string& comando, const std::string& parametros, bool aguardar, int exibicao = 1);
void AbrirDocumento(const std::string& arquivo);
bool CarregarFuncao(const std::string& nomeBiblioteca, const std::string& nomeFuncao, void*& ponteiro);
bool DescarregarBiblioteca(const std::string& nomeBiblioteca);
std::string ErroSistemaHexa(std::uint32_t codigo);

// A whole file of at most maximo bytes; no more than that is ever read, so
// a huge file (or one that keeps growing) is refused without filling memory.
enum class TLeituraArquivo { Lido, Ilegivel, GrandeDemais };
TLeituraArquivo LerArquivoLimitado(const std::string& caminho, std::size_t maximo, std::string& texto);

// Milliseconds of a monotonic clock, for deadlines.
long long AgoraMs() noexcept;
// The one pause the protocols prescribe between a request and its read.
void Pausar(int milissegundos);

// A stand-in for the clock AgoraMs and Pausar go by, for fuzzing and tests
// that move time themselves (a pause then costs no real time). Installed
// for the life of a TVornRelogioInstalado, in the whole process.
class IVornRelogio {
public:
    virtual ~IVornRelogio() = default;
    virtual long long AgoraMs() noexcept = 0;
    virtual void Pausar(int milissegundos) = 0;
};

class TVornRelogioInstalado {
public:
    explicit TVornRelogioInstalado(IVornRelogio& relogio) noexcept;
    ~TVornRelogioInstalado();
    TVornRelogioInstalado(const TVornRelogioInstalado&) = delete;
    TVornRelogioInstalado& operator=(const TVornRelogioInstalado&) = delete;

private:
    IVornRelogio* fs_anterior;
};

}  // namespace vornbal
