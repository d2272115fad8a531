# The game's routines that share names with the C library and libm must not
# be exported by the program or the tools (they would capture the shared
# libraries' calls), and must be linked under their own names.
set -u
cd "${MQ_BINARY_DIR:-.}"
status=0
for program in marrowquist mq_gu_dump mq_rom_check mq_libc_check; do
    [ -e "$program" ] || { echo "missing $program"; status=1; continue; }
    exported=$(nm -D --defined-only "$program" | grep -wE 'sinf|cosf|sprintf|memcpy|strlen|strchr|bcopy|bzero')
    if [ -n "$exported" ]; then
        echo "$program exports: $exported"
        status=1
    fi
done
# The tool that calls every routine really holds the game's versions.
for name in 'game::sinf(float)' 'game::sprintf(char\*, char const\*, ...)' 'game::memcpy(void\*, void const\*, unsigned int)' \
            'game::strlen(char const\*)' 'game::strchr(char const\*, int)' 'game::bcopy(void const\*, void\*, unsigned int)' \
            'game::bzero(void\*, unsigned int)'; do
    if ! nm -C --defined-only mq_libc_check | grep -q " T $name\$"; then
        echo "mq_libc_check lacks $name"
        status=1
    fi
done
exit $status
