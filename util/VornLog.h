#pragma once
// Log and file writing, and the time stamps of the logs.

#include <string>
#include <string_view>

namespace vornbal {

// Appends one line (CR LF ended); never raises, silently skipped when the
// file cannot be written.
void GravarLinhaLog(const std::string& nomeArquivo, std::string_view texto, bool traduzir) noexcept;
// Writes bytes to a file; raises Exception on failure.
void GravarArquivoTexto(const std::string& nomeArquivo, std::string_view texto, bool acrescentarSeExistir,
                        bool quebrarLinha, bool criarPasta);

// Time stamps of the logs, local time with milliseconds.
std::string HoraLog();         // hh:nn:ss:zzz
std::string DataHoraBanner();  // dd/mm/yy hh:nn:ss:zzz
std::string DataHoraDevice();  // dd/mm hh:nn:ss:zzz

}  // namespace vornbal
