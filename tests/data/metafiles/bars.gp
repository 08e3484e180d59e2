set terminal emf color size 640,400 font "Arial,10"
set output 'gnuplot-5.4-bars.emf'
set style data histograms
set style fill pattern 2 border -1
set boxwidth 0.8
set yrange [0:10]
plot '-' using 2:xtic(1) title 'left' fs pattern 1, '-' using 2 title 'right' fs pattern 4
a 3
b 5
c 7
d 4
e
a 6
b 2
c 8
d 5
e
