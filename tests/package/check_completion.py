#!/usr/bin/env python3
"""bash completion of vornbal and vornbal-sim, driven as bash drives it:
COMP_WORDS and COMP_CWORD set, the completion function called, COMPREPLY
read back. Every command of the command table, every model and every option
of each command's help must be offered.

Usage: check_completion.py SOURCE_DIR BIN_DIR"""
import os
import subprocess
import sys
import tempfile

from ajuda import ajuda_do_comando, comandos, modelos, opcoes_da_ajuda, saida

fonte, binarios = sys.argv[1], sys.argv[2]
script = os.path.join(fonte, "cli", "vornbal.bash")
vornbal = os.path.join(binarios, "vornbal")
sim = os.path.join(binarios, "vornbal-sim")
falhas = []


def completar(funcao, *palavras):
    programa = (
        'source "$1"; f=$2; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
        '"$f"; printf "%s\\n" "${COMPREPLY[@]}"'
    )
    texto = saida("bash", "--norc", "--noprofile", "-c", programa, "_", script, funcao, *palavras)
    return [l for l in texto.splitlines() if l]


def esperar(descricao, obtido, esperado):
    if set(obtido) != set(esperado):
        falhas.append(descricao)
        print(f"FAIL: {descricao}\n  missing: {sorted(set(esperado) - set(obtido))}"
              f"\n  extra:   {sorted(set(obtido) - set(esperado))}")


todos, tabela = comandos(fonte, vornbal)
if not tabela:
    sys.exit("no command found in the table of cli/main.cpp")
nomes = modelos(vornbal)

esperar("vornbal <TAB>: the commands", completar("_vornbal", vornbal, ""), todos | {"--help", "--version"})
esperar("vornbal help <TAB>: the commands", completar("_vornbal", vornbal, "help", ""), todos)
esperar("vornbal read --model <TAB>: every model", completar("_vornbal", vornbal, "read", "--model", ""), nomes)
esperar("vornbal watch -m balTol<TAB>", completar("_vornbal", vornbal, "watch", "-m", "balTol"),
        [n for n in nomes if n.startswith("balTol")])
esperar("vornbal detect --models balToledo,balFil<TAB>: the list's last name",
        completar("_vornbal", vornbal, "detect", "--models", "balToledo,balFil"),
        ["balToledo," + n for n in nomes if n.startswith("balFil")])
esperar("vornbal-sim --model <TAB>: every model, from the vornbal beside it",
        completar("_vornbal_sim", sim, "--model", ""), nomes)
for comando in sorted(todos - {"help"}):
    esperar(f"vornbal {comando} --<TAB>: its options",
            completar("_vornbal", vornbal, comando, "-"),
            opcoes_da_ajuda(ajuda_do_comando(vornbal, comando)) | {"--help"})
esperar("vornbal-sim -<TAB>: its options", completar("_vornbal_sim", sim, "-"),
        opcoes_da_ajuda(saida(sim, "--help")) | {"--help"})
esperar("vornbal journal <TAB>", completar("_vornbal", vornbal, "journal", ""), ["verify", "void", "key"])
with tempfile.TemporaryDirectory() as pasta:
    for nome in ("balcao.jsonl", "balcao.log", "outro"):
        open(os.path.join(pasta, nome), "w").close()
    esperar("vornbal read --journal FILE<TAB>: files",
            completar("_vornbal", vornbal, "read", "--journal", os.path.join(pasta, "balcao.")),
            [os.path.join(pasta, n) for n in ("balcao.jsonl", "balcao.log")])

if falhas:
    sys.exit(f"{len(falhas)} completion check(s) failed")
print("bash completes every command, model and option")
