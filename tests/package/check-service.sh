#!/usr/bin/env bash
# The service's unit and the udev rules of the tree: the lines their safety
# rests on (check_debs.py --source); systemd-analyze verify on a root that
# holds the programs the unit runs; the start condition on the example
# configuration and on one naming a scale; the example as vornbal serve
# reads it. Usage: check-service.sh SOURCE_DIR BIN_DIR
set -euo pipefail
fonte=$1
bin=$2
python3 "$fonte/tests/package/check_debs.py" --source "$fonte"
unidade=$fonte/debian/vornbal-serve.service

echo "== systemd-analyze verify"
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is missing (apt-get install systemd)"
    exit 77
fi
raiz=$(mktemp -d)
trap 'rm -rf "$raiz"' EXIT
mkdir -p "$raiz/usr/bin" "$raiz/lib/systemd/system" "$raiz/etc/vornbal"
ln -s usr/bin "$raiz/bin"
cp "$bin/vornbal" "$bin/vornbal-serve" "$(command -v grep)" "$raiz/usr/bin/"
cp /lib/systemd/system/*.target /lib/systemd/system/*.slice "$raiz/lib/systemd/system/"
cp "$unidade" "$raiz/lib/systemd/system/"
cp "$fonte/debian/serve.conf" "$raiz/etc/vornbal/serve.conf"
# The manual page is not installed here; the clean-root check finds it.
saida=$(systemd-analyze --root="$raiz" --man=no verify "$raiz/lib/systemd/system/vornbal-serve.service" 2>&1) || {
    echo "$saida"
    exit 1
}
if [ -n "$saida" ]; then
    echo "$saida"
    exit 1
fi

echo "== the start condition"
condicao=$(sed -n 's/^ExecCondition=//p' "$unidade")
[ -n "$condicao" ] || { echo "no ExecCondition"; exit 1; }
# As systemd passes it: "\\[" in the unit is "\[" for grep, as in the shell.
iniciaria() { eval "${condicao%/etc/vornbal/serve.conf}\"\$1\""; }
if iniciaria "$fonte/debian/serve.conf"; then
    echo "the example configuration would start the service, and it names no scale"
    exit 1
fi
for secao in "[scale balcao]" "  [Scale balcao]" "[SCALE deposito-2]" "[ scale x ]"; do
    printf '; comment\n[serve]\nlisten = 127.0.0.1:8787\n%s\nmodel = balToledo\nport = NULL\n' "$secao" >"$raiz/c.conf"
    iniciaria "$raiz/c.conf" || { echo "'$secao' would not start the service"; exit 1; }
    # ... and vornbal serve reads it as a scale.
    if mensagem=$("$bin/vornbal-serve" --config "$raiz/c.conf" --listen bad 2>&1) ||
        ! grep -q "invalid value 'bad' for --listen" <<<"$mensagem"; then
        echo "'$secao': $mensagem"
        exit 1
    fi
done

echo "== the example configuration"
set +e
mensagem=$("$bin/vornbal-serve" --config "$fonte/debian/serve.conf" 2>&1)
status=$?
set -e
# Read whole: the only complaint is that it names no scale yet.
if [ "$status" -ne 1 ] || ! grep -q "no scale given" <<<"$mensagem"; then
    echo "status $status: $mensagem"
    exit 1
fi
# Its commented scales, uncommented, are read too (ports made NULL: nothing
# is opened, the server is not started).
sed -E 's/^;(\[scale|model|baud|poll|timeout|journal)/\1/; s/^;port = .*/port = NULL/' "$fonte/debian/serve.conf" \
    >"$raiz/exemplo.conf"
set +e
mensagem=$("$bin/vornbal-serve" --config "$raiz/exemplo.conf" --listen bad 2>&1)
status=$?
set -e
if [ "$status" -ne 1 ] || ! grep -q "invalid value 'bad' for --listen" <<<"$mensagem"; then
    echo "the example's scales, uncommented: status $status: $mensagem"
    exit 1
fi
echo "the unit, the rules and the example configuration are as expected"
