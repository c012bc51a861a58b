# fish completion for tobrel: one line per option.

complete -c tobrel -f
complete -c tobrel -l watch -x -d 'печатать состояние запущенного Tobrel для текстовой панели' -a 'waybar\t"JSON для модуля waybar" i3bar\t"протокол i3bar и swaybar" plain\t"строка, как в панели"'
complete -c tobrel -l verbose -d 'писать в стандартный поток ошибок, почему не удалась проверка'
complete -c tobrel -s h -l help -d 'показать справку и выйти'
complete -c tobrel -l version -d 'показать версию и выйти'
