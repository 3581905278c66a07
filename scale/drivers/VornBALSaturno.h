#pragma once
// TVornBALSaturno: answers ENQ with the weight ended by "E" (or "O"); the
// digits may arrive with their high bit set.

#include <string>
#include <string_view>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALSaturno : public TVornBALClass {
public:
    explicit TVornBALSaturno(TVornBAL* AOwner);

    TPesoLido Decodificar(const std::string& aResposta) override;

private:
    static std::string Normalizar(std::string_view aResposta);
};

}  // namespace vornbal
