#pragma once
// A system library loaded at its first use rather than at program start.
// The spooler and Bluetooth clients pull in dozens of libraries (TLS,
// Kerberos, D-Bus...); linking them would charge every run of every program
// for their loading, although most readings never print or pair.

#include <dlfcn.h>

#include <string>

namespace vornbal {

class TVornBibliotecaDinamica {
public:
    // Tries each soname in turn; Carregada() tells whether one opened.
    explicit TVornBibliotecaDinamica(std::initializer_list<const char*> nomes) {
        for (const char* nome : nomes) {
            fs_modulo = ::dlopen(nome, RTLD_NOW | RTLD_LOCAL);
            if (fs_modulo != nullptr) return;
            fs_erro = ::dlerror();
        }
    }
    // Kept loaded for the life of the process: the library's own threads and
    // atexit handlers may still run after us.
    TVornBibliotecaDinamica(const TVornBibliotecaDinamica&) = delete;
    TVornBibliotecaDinamica& operator=(const TVornBibliotecaDinamica&) = delete;

    bool Carregada() const noexcept { return fs_modulo != nullptr && fs_faltando.empty(); }
    // Why it is not usable: the loader's message or the missing function.
    const std::string& Erro() const noexcept { return fs_faltando.empty() ? fs_erro : fs_faltando; }

    // Binds a function of the library to a pointer of the declared type;
    // a missing one makes the whole library unusable.
    template <class F>
    void Ligar(F*& funcao, const char* nome) {
        funcao = nullptr;
        if (fs_modulo == nullptr) return;
        funcao = reinterpret_cast<F*>(::dlsym(fs_modulo, nome));
        if (funcao == nullptr && fs_faltando.empty()) fs_faltando = std::string("função ") + nome + " ausente";
    }

private:
    void* fs_modulo = nullptr;
    std::string fs_erro;
    std::string fs_faltando;
};

}  // namespace vornbal
